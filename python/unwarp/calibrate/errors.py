"""The one exception type of the calibration, with the command's exit status."""


class CalibrationError(Exception):
    """A photo that cannot be calibrated, with a message for the user.

    `exit_status` is what the command returns for it: 3 for a file that is
    not a readable image, 4 for a board that was not found as asked, 5 for
    a board (with its margin) that does not fit in the photo.
    """

    def __init__(self, message: str, exit_status: int) -> None:
        super().__init__(message)
        self.exit_status = exit_status


UNREADABLE = 3
NOT_FOUND = 4
OUTSIDE = 5
