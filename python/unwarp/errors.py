"""Exceptions raised by the package, and the library's status codes."""

from typing import Any, Optional

OK = 0
E_HANDLE = -1
E_NOMEM = -2
E_PARAM = -3
E_BUFFER = -4
E_RUNNER = -5

_STATUS_NAMES = {
    E_HANDLE: "UNWARP_E_HANDLE (the handle is null or not live)",
    E_NOMEM: "UNWARP_E_NOMEM (an allocation failed)",
    E_PARAM: "UNWARP_E_PARAM (an argument was rejected, or the context cannot do this yet)",
    E_BUFFER: "UNWARP_E_BUFFER (a required buffer is null)",
    E_RUNNER: "UNWARP_E_RUNNER (the thread pool could not run every task)",
}


class UnwarpError(RuntimeError):
    """The library refused a call; `status` holds its status code."""

    def __init__(self, message: str, status: Optional[int] = None) -> None:
        super().__init__(message)
        self.status = status


class ParameterError(ValueError):
    """A parameter value the library (or its type) does not accept.

    `parameter` is the keyword name, `value` the refused value and
    `accepted` a description of the values the library accepts.
    """

    def __init__(self, parameter: str, value: Any, accepted: str) -> None:
        super().__init__(f"{parameter}={value!r} refused: {accepted}")
        self.parameter = parameter
        self.value = value
        self.accepted = accepted


def describe_status(status: int) -> str:
    return _STATUS_NAMES.get(status, f"unknown status {status}")


def check_status(status: int, what: str) -> None:
    """Raises the exception for a failing status of call `what`."""
    if status == OK:
        return
    if status == E_NOMEM:
        raise MemoryError(f"{what}: {describe_status(status)}")
    raise UnwarpError(f"{what}: {describe_status(status)}", status)
