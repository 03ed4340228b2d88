//! Compiles the C++ expansion engine into a static library linked into this
//! proc-macro crate.
//!
//! `engine/sources.txt` groups the sources into a few translation units, each
//! with its optimisation level; the units compile in parallel, up to cargo's
//! job count. Units marked `tools` (the lexer and canonical text, for the
//! engine's tests and tools) are left out. A proc-macro is always built for the host, so on Unix hosts the
//! host's C++ compiler and `ar` are run directly (no build dependency to
//! compile first); on Windows the `cc` crate finds MSVC or MinGW.

use std::path::{Path, PathBuf};
use std::{env, fs};

/// One translation unit: a generated file that includes its sources.
struct Unit {
    name: String,
    /// `0`..`3`, `s` or `g`, as in `-O<level>`.
    level: String,
    /// Linked by the engine's tests and tools only, not by this crate.
    tools_only: bool,
    sources: Vec<String>,
}

const INSTALL_HINT: &str = "\
vantel-macros compiles its expansion engine, written in C++17, while it builds,
and needs a C++ compiler that supports C++17 (GCC 7, Clang 5, MSVC 2017 15.7 or
newer). Install one:
  Debian/Ubuntu: sudo apt-get install g++
  Fedora:        sudo dnf install gcc-c++
  macOS:         xcode-select --install
  Windows:       Visual Studio Build Tools with the \"Desktop development with C++\" workload
                 (https://visualstudio.microsoft.com/downloads/)
or point the CXX environment variable at one.";

fn fail(message: &str) -> ! {
    eprintln!("error: {message}");
    std::process::exit(1);
}

fn read_units(list: &Path) -> Vec<Unit> {
    let text = fs::read_to_string(list)
        .unwrap_or_else(|e| fail(&format!("reading {}: {e}", list.display())));
    let mut units: Vec<Unit> = Vec::new();
    for (number, line) in text.lines().enumerate() {
        let line = line.trim();
        if line.is_empty() || line.starts_with('#') {
            continue;
        }
        let words: Vec<&str> = line.split_whitespace().collect();
        match words.as_slice() {
            ["unit", name, level] | ["unit", name, level, "tools"] => {
                if !["0", "1", "2", "3", "s", "g"].contains(level) {
                    fail(&format!(
                        "{}:{}: bad optimisation level `{level}`",
                        list.display(),
                        number + 1
                    ));
                }
                units.push(Unit {
                    name: name.to_string(),
                    level: level.to_string(),
                    tools_only: words.len() == 4,
                    sources: Vec::new(),
                });
            }
            [source] => match units.last_mut() {
                Some(unit) => unit.sources.push(source.to_string()),
                None => fail(&format!(
                    "{}:{}: a source before the first unit",
                    list.display(),
                    number + 1
                )),
            },
            _ => fail(&format!(
                "{}:{}: expected `unit NAME LEVEL [tools]` or a source path",
                list.display(),
                number + 1
            )),
        }
    }
    units
}

/// Every `.cpp` under `dir`, relative to `root`, with `/` separators; registers
/// every directory and file for rebuilds.
fn collect_sources(root: &Path, dir: &Path, found: &mut Vec<String>) {
    println!("cargo:rerun-if-changed={}", dir.display());
    let entries =
        fs::read_dir(dir).unwrap_or_else(|e| fail(&format!("reading {}: {e}", dir.display())));
    for entry in entries {
        let path = entry
            .unwrap_or_else(|e| fail(&format!("reading {}: {e}", dir.display())))
            .path();
        if path.is_dir() {
            collect_sources(root, &path, found);
            continue;
        }
        println!("cargo:rerun-if-changed={}", path.display());
        if path.extension().is_some_and(|ext| ext == "cpp") {
            let relative = path.strip_prefix(root).expect("under the source root");
            let parts: Vec<String> = relative
                .components()
                .map(|c| c.as_os_str().to_string_lossy().into_owned())
                .collect();
            found.push(parts.join("/"));
        }
    }
}

/// A source missing from the list would be missing from the library: both
/// build systems refuse to build until every source is in exactly one unit.
fn check_sources(src: &Path, list: &Path, units: &[Unit]) {
    let mut found = Vec::new();
    collect_sources(src, src, &mut found);
    let listed: Vec<&str> = units
        .iter()
        .flat_map(|unit| unit.sources.iter().map(String::as_str))
        .collect();
    let mut problems = Vec::new();
    for source in &found {
        match listed.iter().filter(|s| *s == source).count() {
            0 => problems.push(format!("{source} is in no unit")),
            1 => {}
            n => problems.push(format!("{source} is in {n} units")),
        }
    }
    for (i, source) in listed.iter().enumerate() {
        if !listed[..i].contains(source) && !found.iter().any(|f| f == source) {
            problems.push(format!("{source} does not exist"));
        }
    }
    if !problems.is_empty() {
        fail(&format!("{}: {}", list.display(), problems.join("; ")));
    }
}

fn write_units(units: &[Unit], out: &Path) -> Vec<PathBuf> {
    units
        .iter()
        .map(|unit| {
            let mut text = format!(
                "// Generated from engine/sources.txt: the sources of unit `{}`.\n",
                unit.name
            );
            for source in &unit.sources {
                text.push_str(&format!("#include \"{source}\"\n"));
            }
            let path = out.join(format!("unit_{}.cpp", unit.name));
            fs::write(&path, text)
                .unwrap_or_else(|e| fail(&format!("writing {}: {e}", path.display())));
            path
        })
        .collect()
}

fn main() {
    let manifest = PathBuf::from(env::var("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let src = manifest.join("engine/src");
    let list = manifest.join("engine/sources.txt");
    let out = PathBuf::from(env::var("OUT_DIR").expect("OUT_DIR"));
    println!("cargo:rerun-if-changed={}", list.display());
    let mut units = read_units(&list);
    check_sources(&src, &list, &units);
    units.retain(|unit| !unit.tools_only);
    let files = write_units(&units, &out);
    compile(&units, &files, &src, &out);
}

/// The first of `c++`, `g++` and `clang++` on PATH (`c++` when none is, so
/// that the error names the usual one).
#[cfg(not(windows))]
fn default_compiler() -> String {
    println!("cargo:rerun-if-env-changed=PATH");
    let path = env::var_os("PATH").unwrap_or_default();
    ["c++", "g++", "clang++"]
        .into_iter()
        .find(|name| env::split_paths(&path).any(|dir| dir.join(name).is_file()))
        .unwrap_or("c++")
        .to_string()
}

#[cfg(not(windows))]
fn compile(units: &[Unit], files: &[PathBuf], src: &Path, out: &Path) {
    use std::process::{Child, Command, ExitStatus};

    let target = env::var("TARGET").expect("TARGET");
    // The same variables the `cc` crate reads, most specific first.
    let setting = |var: &str| -> Option<String> {
        let names = [
            format!("{var}_{target}"),
            format!("{var}_{}", target.replace('-', "_")),
            format!("HOST_{var}"),
            var.to_string(),
        ];
        for name in &names {
            println!("cargo:rerun-if-env-changed={name}");
        }
        names.iter().find_map(|name| env::var(name).ok())
    };
    let words =
        |text: String| -> Vec<String> { text.split_whitespace().map(str::to_string).collect() };
    let mut cxx = setting("CXX")
        .map(words)
        .filter(|w| !w.is_empty())
        .unwrap_or_else(|| vec![default_compiler()]);
    let compiler = cxx.remove(0);
    let user_flags = setting("CXXFLAGS").map(words).unwrap_or_default();
    let mut ar = setting("AR")
        .map(words)
        .filter(|w| !w.is_empty())
        .unwrap_or_else(|| vec!["ar".to_string()]);
    let archiver = ar.remove(0);

    let apple = target.contains("-apple-");
    let arch = env::var("CARGO_CFG_TARGET_ARCH").unwrap_or_default();
    // Hidden visibility: the engine's functions are called from this crate
    // only, so the compiler may treat them as final and inline across them.
    let mut flags: Vec<String> = [
        "-std=c++17",
        "-fPIC",
        "-fvisibility=hidden",
        "-ffunction-sections",
        "-fdata-sections",
    ]
    .map(String::from)
    .to_vec();
    match (apple, arch.as_str()) {
        (true, "aarch64") => flags.extend(["-arch".to_string(), "arm64".to_string()]),
        (true, other) => flags.extend(["-arch".to_string(), other.to_string()]),
        (false, "x86_64") => flags.push("-m64".to_string()),
        (false, "x86") => flags.push("-m32".to_string()),
        _ => {}
    }
    println!("cargo:rerun-if-env-changed=MACOSX_DEPLOYMENT_TARGET");
    if let (true, Ok(version)) = (apple, env::var("MACOSX_DEPLOYMENT_TARGET")) {
        flags.push(format!("-mmacosx-version-min={version}"));
    }

    // A command's output goes to a log file beside its result (no pipes, so no
    // thread to drain them), read when the command has ended.
    let start = |command: &mut Command, log: &Path, role: &str, what: &str| -> Child {
        let file = fs::File::create(log)
            .unwrap_or_else(|e| fail(&format!("creating {}: {e}", log.display())));
        let copy = file
            .try_clone()
            .unwrap_or_else(|e| fail(&format!("creating {}: {e}", log.display())));
        command
            .stdout(copy)
            .stderr(file)
            .spawn()
            .unwrap_or_else(|e| {
                if e.kind() == std::io::ErrorKind::NotFound {
                    fail(&format!("{role} `{what}` was not found.\n{INSTALL_HINT}"));
                }
                fail(&format!("running `{what}`: {e}"))
            })
    };
    let report = |status: ExitStatus, log: &Path, what: &str| {
        let text = String::from_utf8_lossy(&fs::read(log).unwrap_or_default()).into_owned();
        if !status.success() {
            fail(&format!("`{what}` failed ({status}):\n{text}\nIf the compiler is too old for C++17:\n{INSTALL_HINT}"));
        }
        for line in text.lines() {
            println!("cargo:warning={line}");
        }
    };
    let waited =
        |e: std::io::Error, what: &str| -> ! { fail(&format!("waiting for `{what}`: {e}")) };

    // Up to cargo's job count (NUM_JOBS) compilers at once, each next unit
    // started when one ends; the list puts the costliest units first, so that
    // they start first.
    let jobs = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse().ok())
        .unwrap_or(1usize)
        .max(1);
    let log = |name: &str| out.join(format!("unit_{name}.log"));
    let objects: Vec<PathBuf> = units
        .iter()
        .map(|unit| out.join(format!("unit_{}.o", unit.name)))
        .collect();
    let mut running: Vec<(Child, usize)> = Vec::new();
    let mut next = 0;
    while next < units.len() || !running.is_empty() {
        if next < units.len() && running.len() < jobs {
            let mut command = Command::new(&compiler);
            command
                .args(&cxx)
                .args(&flags)
                .arg(format!("-O{}", units[next].level))
                .args(&user_flags)
                .arg("-I")
                .arg(src)
                .arg("-c")
                .arg(&files[next])
                .arg("-o")
                .arg(&objects[next]);
            let child = start(
                &mut command,
                &log(&units[next].name),
                "the C++ compiler",
                &compiler,
            );
            running.push((child, next));
            next += 1;
            continue;
        }
        let mut ended = None;
        for (slot, (child, _)) in running.iter_mut().enumerate() {
            if let Some(status) = child.try_wait().unwrap_or_else(|e| waited(e, &compiler)) {
                ended = Some((slot, status));
                break;
            }
        }
        match ended {
            Some((slot, status)) => {
                let (_, index) = running.swap_remove(slot);
                report(status, &log(&units[index].name), &compiler);
            }
            None => std::thread::sleep(std::time::Duration::from_millis(5)),
        }
    }

    let library = out.join("libvantel_engine.a");
    let _ = fs::remove_file(&library);
    let mut command = Command::new(&archiver);
    command.args(&ar).arg("crs").arg(&library).args(&objects);
    let ar_log = out.join("ar.log");
    let status = start(&mut command, &ar_log, "the archiver", &archiver)
        .wait()
        .unwrap_or_else(|e| waited(e, &archiver));
    report(status, &ar_log, &archiver);

    println!("cargo:rustc-link-search=native={}", out.display());
    println!("cargo:rustc-link-lib=static=vantel_engine");
    println!("cargo:rerun-if-env-changed=CXXSTDLIB");
    let stdlib = match env::var("CXXSTDLIB") {
        Ok(name) => name,
        Err(_) if apple || target.contains("freebsd") || target.contains("openbsd") => {
            "c++".to_string()
        }
        Err(_) => "stdc++".to_string(),
    };
    if !stdlib.is_empty() {
        println!("cargo:rustc-link-lib={stdlib}");
    }
}

/// Runs `work` for 0..count on up to cargo's job count (NUM_JOBS) threads, each
/// taking the next index when it is free; the results come back in order.
#[cfg(windows)]
fn in_parallel<T: Send>(count: usize, work: impl Fn(usize) -> T + Sync) -> Vec<T> {
    use std::sync::atomic::{AtomicUsize, Ordering};
    use std::sync::Mutex;
    let jobs = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse().ok())
        .unwrap_or(1usize);
    let next = AtomicUsize::new(0);
    let results: Mutex<Vec<Option<T>>> = Mutex::new((0..count).map(|_| None).collect());
    std::thread::scope(|scope| {
        for _ in 0..jobs.clamp(1, count.max(1)) {
            scope.spawn(|| loop {
                let index = next.fetch_add(1, Ordering::Relaxed);
                if index >= count {
                    break;
                }
                let result = work(index);
                results.lock().unwrap_or_else(|e| e.into_inner())[index] = Some(result);
            });
        }
    });
    results
        .into_inner()
        .unwrap_or_else(|e| e.into_inner())
        .into_iter()
        .map(|r| r.expect("every unit ran"))
        .collect()
}

#[cfg(windows)]
fn compile(units: &[Unit], files: &[PathBuf], src: &Path, _out: &Path) {
    let base = || {
        let mut build = cc::Build::new();
        build.cpp(true).std("c++17").include(src).debug(false);
        build
    };
    let msvc = base().get_compiler().is_like_msvc();
    let objects: Vec<PathBuf> = in_parallel(units.len(), |index| {
        let mut build = base();
        // MSVC has no -Og; its /O1 is the nearest level.
        let level = if msvc && units[index].level == "g" {
            "1"
        } else {
            units[index].level.as_str()
        };
        build.file(&files[index]).opt_level_str(level);
        build
            .try_compile_intermediates()
            .unwrap_or_else(|e| fail(&format!("{e}\n{INSTALL_HINT}")))
    })
    .into_iter()
    .flatten()
    .collect();
    if let Err(e) = base().objects(&objects).try_compile("vantel_engine") {
        fail(&format!("{e}\n{INSTALL_HINT}"));
    }
}
