"""python -m zelto_cbf: the zelto-cbf command."""
from __future__ import absolute_import

import sys

from zelto_cbf.cli import main

if __name__ == "__main__":
    sys.exit(main())
