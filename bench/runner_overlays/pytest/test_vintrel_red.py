# Red tests for the runner sweep: every outcome pytest reports, once each.
import pathlib

import pytest


@pytest.mark.parametrize("n", [1, 2, 3, 4])
def test_even(n):
    assert n % 2 == 0


@pytest.mark.flaky(reruns=2)
def test_fails_on_first_try():
    tried = pathlib.Path(__file__).with_name(".vintrel-tried")
    if not tried.exists():
        tried.write_text("1")
        assert False, "first try"


@pytest.mark.flaky(reruns=1)
def test_fails_on_every_try():
    assert 1 == 2


def test_skipped_inside():
    pytest.skip("not here")


@pytest.mark.skipif(True, reason="never")
def test_skip_mark():
    pass


@pytest.mark.xfail(reason="known")
def test_xfail():
    assert False


@pytest.mark.xfail(reason="fixed")
def test_xpass():
    pass


@pytest.mark.xfail(strict=True, reason="strict")
def test_xpass_strict():
    pass


@pytest.fixture
def broken_setup():
    raise RuntimeError("setup")


@pytest.fixture
def broken_teardown():
    yield 1
    raise RuntimeError("teardown")


def test_setup_error(broken_setup):
    pass


def test_teardown_error(broken_teardown):
    pass


class TestGroup:
    @pytest.mark.parametrize("s", ["a", "", "b"])
    def test_nonempty(self, s):
        assert s
