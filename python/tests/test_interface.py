"""What help(), IDEs and type checkers see of the package."""
import inspect
from importlib import resources

import unwarp


def test_rectifier_takes_every_parameter_by_keyword_only_with_a_type():
    signature = inspect.signature(unwarp.Rectifier)
    parameters = list(signature.parameters.values())
    # The library's parameters, then how many threads run each frame.
    assert tuple(p.name for p in parameters) == unwarp.PARAMETERS + ("threads",)
    for p in parameters:
        assert p.kind is inspect.Parameter.KEYWORD_ONLY, p.name
        assert p.default is None, p.name
        assert p.annotation is not inspect.Parameter.empty, p.name


def test_package_says_it_is_typed():
    assert resources.files("unwarp").joinpath("py.typed").is_file()
