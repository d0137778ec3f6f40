"""The README's Python example runs as printed."""
import re
from pathlib import Path

README = Path(__file__).resolve().parents[2] / "README.md"


def test_readme_example_rectifies_to_the_stated_shape():
    section = README.read_text().split("\n## Python\n", 1)[1]
    example = re.search(r"```python\n(.*?)```", section, re.S).group(1)
    namespace = {}
    exec(compile(example, str(README), "exec"), namespace)
    assert namespace["frame"].shape == (1944, 2592)
    assert namespace["out"].shape == (1536, 2048)
    assert namespace["out"].dtype == "uint8"
