"""Output files: never over an input or each other, links followed, FIFOs
written through, the usual modes, all or nothing."""
import os
import stat
import threading

import pytest

from unwarp.output_files import OutputConflict, check_distinct, write_all


def make(folder, layout):
    """Creates the files of `layout` ({name: text, or "->target" for a link,
    or "<hard>target" for a hard link}) in `folder`."""
    for name, content in layout.items():
        path = folder / name
        if content.startswith("->"):
            path.symlink_to(content[2:])
        elif content.startswith("<hard>"):
            os.link(folder / content[6:], path)
        else:
            path.write_text(content)


# (files present, inputs, outputs, the refusal's message or None)
DISTINCT = {
    "output is the input": ({"photo.png": "p"}, ["photo.png"], ["photo.png"],
                            "--o0 photo.png is the same file as input photo.png"),
    "output is a hard link to the input": ({"photo.png": "p", "h.png": "<hard>photo.png"},
                                           ["photo.png"], ["h.png"], "--o0 h.png is the same"),
    "output is a link to the input": ({"photo.png": "p", "l.png": "->photo.png"},
                                      ["photo.png"], ["l.png"], "--o0 l.png is the same"),
    "input reached through a folder link": ({"photo.png": "p", "here": "->."}, ["photo.png"],
                                            ["here/photo.png"], "is the same file as input"),
    "two new outputs of one name": ({"photo.png": "p"}, ["photo.png"], ["a.png", "./a.png"],
                                    "--o1 ./a.png is the same file as --o0 a.png"),
    "a link and the new file it names": ({"photo.png": "p", "l.png": "->new.png"},
                                         ["photo.png"], ["new.png", "l.png"],
                                         "--o1 l.png is the same file as --o0 new.png"),
    "distinct outputs": ({"photo.png": "p", "old.png": "o"}, ["photo.png"],
                         ["old.png", "new.png", "sub.json"], None),
}


@pytest.mark.parametrize("files, inputs, outputs, refusal", DISTINCT.values(), ids=DISTINCT)
def test_an_output_that_is_an_input_or_another_output_is_refused(
        files, inputs, outputs, refusal, tmp_path, monkeypatch):
    make(tmp_path, files)
    monkeypatch.chdir(tmp_path)
    named_inputs = [("input", n) for n in inputs]
    named_outputs = [(f"--o{i}", n) for i, n in enumerate(outputs)]
    if refusal is None:
        check_distinct(named_inputs, named_outputs)
    else:
        with pytest.raises(OutputConflict, match=refusal):
            check_distinct(named_inputs, named_outputs)


def entries(folder):
    return sorted(p.name for p in folder.iterdir())


def test_new_and_replaced_files_get_their_modes_and_links_are_followed(tmp_path):
    make(tmp_path, {"kept-mode.json": "old", "target.png": "old", "link.png": "->target.png"})
    (tmp_path / "kept-mode.json").chmod(0o600)
    old_umask = os.umask(0o027)
    try:
        write_all([(str(tmp_path / "new.json"), b"new"),
                   (str(tmp_path / "kept-mode.json"), b"replaced"),
                   (str(tmp_path / "link.png"), b"through the link")])
    finally:
        os.umask(old_umask)
    assert stat.S_IMODE((tmp_path / "new.json").stat().st_mode) == 0o640  # 0666 under 027
    assert stat.S_IMODE((tmp_path / "kept-mode.json").stat().st_mode) == 0o600
    assert (tmp_path / "kept-mode.json").read_bytes() == b"replaced"
    assert (tmp_path / "link.png").is_symlink()
    assert (tmp_path / "target.png").read_bytes() == b"through the link"
    assert entries(tmp_path) == ["kept-mode.json", "link.png", "new.json", "target.png"]


def test_a_fifo_is_written_through_not_replaced(tmp_path):
    fifo = tmp_path / "pipe.png"
    os.mkfifo(fifo)
    received = []
    # A daemon, so that a reader no writer ever reaches cannot hold up the end.
    reader = threading.Thread(target=lambda: received.append(fifo.read_bytes()), daemon=True)
    reader.start()
    write_all([(str(fifo), b"x" * 200000), (str(tmp_path / "beside.json"), b"{}")])
    reader.join(30)
    assert received == [b"x" * 200000]
    assert stat.S_ISFIFO(fifo.stat().st_mode)
    assert entries(tmp_path) == ["beside.json", "pipe.png"]


FAILURES = {
    "missing folder": (lambda f: str(f / "absent" / "x.png"), "No such file or directory"),
    "a folder": (lambda f: str(f / "sub"), "is a folder"),
    "a file for a folder": (lambda f: str(f / "existing.json" / "x.png"), "Not a directory"),
}


@pytest.mark.parametrize("failing, message", FAILURES.values(), ids=FAILURES)
def test_one_failing_output_leaves_every_file_as_it_was(failing, message, tmp_path):
    (tmp_path / "sub").mkdir()
    (tmp_path / "existing.json").write_text("old")
    with pytest.raises(OSError, match=message):
        write_all([(str(tmp_path / "existing.json"), b"new"),
                   (str(tmp_path / "new.json"), b"new"), (failing(tmp_path), b"new")])
    assert (tmp_path / "existing.json").read_text() == "old"
    assert entries(tmp_path) == ["existing.json", "sub"]
    assert entries(tmp_path / "sub") == []
