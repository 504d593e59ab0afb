"""The module that some classes of talvoro report as their home while their API settles."""
