"""Stub of the MarkItDown package for import tests."""
