import vintrel_missing_module  # noqa: F401


def test_never_collected():
    pass
