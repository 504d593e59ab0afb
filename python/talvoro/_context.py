"""The ``talvoro.context`` manager and the ambient domain it provides to the native module."""
