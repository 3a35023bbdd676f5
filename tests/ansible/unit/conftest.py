"""The collection's Python, imported from the tree as an installed collection would be."""

import os
import sys

sys.path.insert(0, os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..',
                                                'ansible')))
