// Red tests for the runner sweep: every outcome libtest reports, once or twice each.
#[test]
fn passes() {}

#[test]
fn fails() {
    assert_eq!(1, 2);
}

#[test]
fn panics() {
    let v: Vec<u8> = Vec::new();
    let _ = v[3];
}

#[test]
#[ignore]
fn ignored() {}

#[test]
#[ignore = "needs a network"]
fn ignored_with_reason() {}

#[test]
#[should_panic]
fn should_panic_and_does() {
    panic!("expected");
}

#[test]
#[should_panic]
fn should_panic_and_does_not() {}

#[test]
fn returns_an_error() -> Result<(), String> {
    Err("failed".into())
}

mod nested {
    #[test]
    fn passes() {}

    #[test]
    fn fails() {
        assert!(false, "nested");
    }
}
