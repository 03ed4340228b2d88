//! `cargo clippy --all-targets -- -D warnings` on the crate in
//! `tests/clippy_clean`, which uses every form of `#[instrument]`: the
//! generated code must add no warning to a user's crate. Skipped (with a
//! note) when clippy is not installed.

use std::path::{Path, PathBuf};
use std::process::Command;

fn copy_dir(from: &Path, to: &Path) {
    std::fs::create_dir_all(to).unwrap();
    for entry in std::fs::read_dir(from).unwrap() {
        let entry = entry.unwrap();
        let target = to.join(entry.file_name());
        if entry.file_type().unwrap().is_dir() {
            copy_dir(&entry.path(), &target);
        } else {
            std::fs::copy(entry.path(), &target).unwrap();
        }
    }
}

#[test]
fn every_form_is_clippy_clean() {
    let cargo = std::env::var("CARGO").unwrap_or_else(|_| "cargo".into());
    let has_clippy = Command::new(&cargo).args(["clippy", "--version"]).output().map(|o| o.status.success());
    if !matches!(has_clippy, Ok(true)) {
        eprintln!("cargo clippy is not available; skipping the lint check");
        return;
    }

    let manifest_dir = PathBuf::from(env!("CARGO_MANIFEST_DIR"));
    let root = manifest_dir.parent().unwrap().to_path_buf();
    let scratch = PathBuf::from(env!("CARGO_TARGET_TMPDIR")).join("clippy_clean");
    let _ = std::fs::remove_dir_all(scratch.join("src"));
    copy_dir(&manifest_dir.join("tests/clippy_clean/src"), &scratch.join("src"));
    let manifest = std::fs::read_to_string(manifest_dir.join("tests/clippy_clean/Cargo.toml")).unwrap();
    let vantel = root.join("vantel");
    let manifest = manifest.replace("path = \"../../../vantel\"", &format!("path = {:?}", vantel.display().to_string()));
    std::fs::write(scratch.join("Cargo.toml"), manifest).unwrap();
    // The workspace's lock file pins the same versions, so nothing new is resolved.
    std::fs::copy(root.join("Cargo.lock"), scratch.join("Cargo.lock")).unwrap();

    let out = Command::new(&cargo)
        .args(["clippy", "--quiet", "--all-targets", "--", "-D", "warnings"])
        .current_dir(&scratch)
        .env("CARGO_TARGET_DIR", scratch.join("target"))
        .env_remove("RUSTFLAGS")
        .output()
        .expect("running cargo clippy");
    let stderr = String::from_utf8_lossy(&out.stderr);
    assert!(out.status.success(), "clippy reported:\n{stderr}");
    assert!(!stderr.contains("warning"), "clippy warned:\n{stderr}");

    // The crate's own test runs every form.
    let test = Command::new(&cargo)
        .args(["test", "--quiet"])
        .current_dir(&scratch)
        .env("CARGO_TARGET_DIR", scratch.join("target"))
        .output()
        .expect("running cargo test");
    assert!(test.status.success(), "tests failed:\n{}", String::from_utf8_lossy(&test.stderr));
}
