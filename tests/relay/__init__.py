"""Test relay: an independent, standard-library-only counterpart of the relay server."""
