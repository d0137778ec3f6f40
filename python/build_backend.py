"""The package's build backend: setuptools (setup.py) from the interpreter's
own site-packages, so that a plain ``pip install ./python`` builds offline.

pip's build isolation hides every site-packages folder and would fetch the
build requirements from an index; this backend asks pip for none and takes
setuptools and wheel from where the interpreter keeps them (Debian's
python3-setuptools and python3-wheel), or says how to build without
isolation when they are not there.
"""
import site
import sys

_MISSING = ("building unwarp needs setuptools and wheel (Debian: apt-get install "
            "python3-setuptools python3-wheel) where pip can see them, then: "
            "pip install --no-build-isolation ./python")


def _load_setuptools():
    try:
        from setuptools import build_meta
        import wheel  # noqa: F401  (setup.py tags the wheel through it)
        return build_meta
    except ImportError:
        pass
    # Inside pip's isolated environment: the base interpreter's folders.
    for folder in site.getsitepackages([sys.base_prefix]):
        if folder not in sys.path:
            sys.path.append(folder)
    try:
        from setuptools import build_meta
        import wheel  # noqa: F401,F811
    except ImportError:
        raise SystemExit(_MISSING) from None
    return build_meta


_setuptools = _load_setuptools()


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    return _setuptools.prepare_metadata_for_build_wheel(metadata_directory, config_settings)


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    return _setuptools.build_wheel(wheel_directory, config_settings, metadata_directory)


def build_sdist(sdist_directory, config_settings=None):
    return _setuptools.build_sdist(sdist_directory, config_settings)
