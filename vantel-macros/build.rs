//! Compiles the C++ expansion engine (every `.cpp` under `engine/src`) into a
//! static library linked into this proc-macro crate.

use std::path::{Path, PathBuf};

fn collect(dir: &Path, dirs: &mut Vec<PathBuf>, files: &mut Vec<PathBuf>) {
    dirs.push(dir.to_path_buf());
    let entries = std::fs::read_dir(dir).unwrap_or_else(|e| panic!("reading {}: {e}", dir.display()));
    for entry in entries {
        let path = entry.expect("directory entry").path();
        if path.is_dir() {
            collect(&path, dirs, files);
        } else if path.extension().is_some_and(|ext| ext == "cpp") {
            files.push(path);
        } else if path.extension().is_some_and(|ext| ext == "h" || ext == "def" || ext == "inc") {
            println!("cargo:rerun-if-changed={}", path.display());
        }
    }
}

fn main() {
    let src = PathBuf::from(std::env::var("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR")).join("engine/src");
    let mut dirs = Vec::new();
    let mut files = Vec::new();
    collect(&src, &mut dirs, &mut files);
    files.sort();
    // A directory entry makes cargo notice added and removed files.
    for dir in &dirs {
        println!("cargo:rerun-if-changed={}", dir.display());
    }
    for file in &files {
        println!("cargo:rerun-if-changed={}", file.display());
    }
    cc::Build::new()
        .cpp(true)
        .std("c++17")
        .files(&files)
        .include(&src)
        // The engine runs inside every build of every user crate: keep it
        // optimised even in debug profiles.
        .opt_level(2)
        .debug(false)
        .warnings(true)
        .extra_warnings(true)
        .compile("vantel_engine");
}
