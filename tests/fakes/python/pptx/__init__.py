"""Stub of python-pptx for import tests."""


class Presentation:
    pass
