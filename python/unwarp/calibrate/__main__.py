"""`python -m unwarp.calibrate`: the unwarp-calibrate command."""
import sys

from ..calibrate_cli import main

sys.exit(main())
