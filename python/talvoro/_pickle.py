"""Pickling support for pools and expressions, called by the native module's ``__reduce__``."""
