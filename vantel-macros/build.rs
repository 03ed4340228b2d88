//! Compiles the C++ expansion engine into a static library linked into this
//! proc-macro crate.
//!
//! `engine/sources.txt` groups the sources into a few translation units, each
//! with its optimisation level; the units compile in parallel, up to cargo's
//! job count. Units marked `tools` (the lexer and canonical text, for the
//! engine's tests and tools) are left out. A proc-macro is always built for
//! the host, so on Unix hosts the host's C++ compiler and `ar` are run
//! directly (no build dependency to compile first); on Windows the `cc` crate
//! finds MSVC or MinGW.
//!
//! Every user compiles this script once per clean build, so it is written
//! with plain loops and few generic calls: each adapter and closure passed to
//! a generic function is code compiled anew here.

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

fn read_text(path: &Path) -> String {
    match fs::read_to_string(path) {
        Ok(text) => text,
        Err(e) => fail(&format!("reading {}: {e}", path.display())),
    }
}

fn read_units(list: &Path) -> Vec<Unit> {
    let text = read_text(list);
    let mut units: Vec<Unit> = Vec::new();
    for (index, line) in text.lines().enumerate() {
        let line = line.trim();
        if line.is_empty() || line.starts_with('#') {
            continue;
        }
        let at = format!("{}:{}", list.display(), index + 1);
        let mut words = line.split_whitespace();
        let first = words.next().unwrap_or_default();
        let (second, third, fourth) = (words.next(), words.next(), words.next());
        let more = words.next().is_some();
        if first != "unit" && second.is_none() {
            match units.last_mut() {
                Some(unit) => unit.sources.push(first.to_string()),
                None => fail(&format!("{at}: a source before the first unit")),
            }
            continue;
        }
        let tools_only = fourth == Some("tools");
        let (Some(name), Some(level), true, false) =
            (second, third, fourth.is_none() || tools_only, more)
        else {
            fail(&format!(
                "{at}: expected `unit NAME LEVEL [tools]` or a source path"
            ))
        };
        if first != "unit" {
            fail(&format!(
                "{at}: expected `unit NAME LEVEL [tools]` or a source path"
            ));
        }
        if !matches!(level, "0" | "1" | "2" | "3" | "s" | "g") {
            fail(&format!("{at}: bad optimisation level `{level}`"));
        }
        units.push(Unit {
            name: name.to_string(),
            level: level.to_string(),
            tools_only,
            sources: Vec::new(),
        });
    }
    units
}

/// The level a unit compiles at when cargo asks for `asked` (its
/// `OPT_LEVEL`): the unit's own level from the list, or the one asked when
/// that optimises more. In the default profiles cargo asks 0 for proc macros,
/// and the list's levels stand: at -O0 every expansion would take four times
/// as long, on every `cargo check`, to spare about a second once per clean
/// build. A user who sets a build-override opt-level asks for faster
/// expansion and gets it (2 and 3 as -O2, `s` and `z` as -Os).
fn unit_level<'a>(own: &'a str, asked: &'a str) -> &'a str {
    let rank = |level: &str| match level {
        "0" => 0,
        "g" => 1,
        "1" => 2,
        "s" | "z" => 3,
        "2" | "3" => 4,
        _ => 0,
    };
    let wanted = match asked {
        "2" | "3" => "2",
        "z" => "s",
        other => other,
    };
    if rank(wanted) > rank(own) {
        wanted
    } else {
        own
    }
}

/// Every `.cpp` under `dir`, as `prefix` + its path below `dir` with `/`
/// separators; registers every directory and file for rebuilds.
fn collect_sources(dir: &Path, prefix: &str, found: &mut Vec<String>) {
    println!("cargo:rerun-if-changed={}", dir.display());
    let entries = match fs::read_dir(dir) {
        Ok(entries) => entries,
        Err(e) => fail(&format!("reading {}: {e}", dir.display())),
    };
    for entry in entries {
        let path = match entry {
            Ok(entry) => entry.path(),
            Err(e) => fail(&format!("reading {}: {e}", dir.display())),
        };
        let name = path
            .file_name()
            .unwrap_or_default()
            .to_string_lossy()
            .into_owned();
        if path.is_dir() {
            collect_sources(&path, &format!("{prefix}{name}/"), found);
            continue;
        }
        println!("cargo:rerun-if-changed={}", path.display());
        if name.ends_with(".cpp") {
            found.push(format!("{prefix}{name}"));
        }
    }
}

/// A source missing from the list would be missing from the library: both
/// build systems refuse to build until every source is in exactly one unit.
fn check_sources(src: &Path, list: &Path, units: &[Unit]) {
    let mut found = Vec::new();
    collect_sources(src, "", &mut found);
    let mut listed: Vec<&String> = Vec::new();
    for unit in units {
        for source in &unit.sources {
            listed.push(source);
        }
    }
    let mut problems = String::new();
    for source in &found {
        let mut times = 0;
        for other in &listed {
            if *other == source {
                times += 1;
            }
        }
        match times {
            0 => problems.push_str(&format!("; {source} is in no unit")),
            1 => {}
            n => problems.push_str(&format!("; {source} is in {n} units")),
        }
    }
    for (i, source) in listed.iter().enumerate() {
        if !listed[..i].contains(source) && !found.contains(source) {
            problems.push_str(&format!("; {source} does not exist"));
        }
    }
    if !problems.is_empty() {
        fail(&format!("{}: {}", list.display(), &problems[2..]));
    }
}

fn write_units(units: &[Unit], out: &Path) -> Vec<PathBuf> {
    let mut files = Vec::new();
    for unit in units {
        let mut text = format!(
            "// Generated from engine/sources.txt: the sources of unit `{}`.\n",
            unit.name
        );
        for source in &unit.sources {
            text.push_str(&format!("#include \"{source}\"\n"));
        }
        let path = out.join(format!("unit_{}.cpp", unit.name));
        if let Err(e) = fs::write(&path, text) {
            fail(&format!("writing {}: {e}", path.display()));
        }
        files.push(path);
    }
    files
}

fn main() {
    let manifest = PathBuf::from(env::var("CARGO_MANIFEST_DIR").expect("CARGO_MANIFEST_DIR"));
    let src = manifest.join("engine/src");
    let list = manifest.join("engine/sources.txt");
    let out = PathBuf::from(env::var("OUT_DIR").expect("OUT_DIR"));
    println!("cargo:rerun-if-changed={}", list.display());
    let listed = read_units(&list);
    check_sources(&src, &list, &listed);
    let asked = env::var("OPT_LEVEL").unwrap_or_default();
    let mut units = Vec::new();
    for mut unit in listed {
        if !unit.tools_only {
            unit.level = unit_level(&unit.level, &asked).to_string();
            units.push(unit);
        }
    }
    let files = write_units(&units, &out);
    compile(&units, &files, &src, &out);
}

/// The environment variable's value, registered for rebuilds.
#[cfg(not(windows))]
fn var(name: &str) -> Option<String> {
    println!("cargo:rerun-if-env-changed={name}");
    env::var(name).ok()
}

/// A tool setting (`CXX`, `CXXFLAGS`, `AR`) from the variables the `cc` crate
/// reads, most specific first, split into words.
#[cfg(not(windows))]
fn setting(name: &str, target: &str) -> Vec<String> {
    let names = [
        format!("{name}_{target}"),
        format!("{name}_{}", underscored(target)),
        format!("HOST_{name}"),
        name.to_string(),
    ];
    let mut value = None;
    for name in &names {
        let found = var(name);
        if value.is_none() {
            value = found;
        }
    }
    let mut words = Vec::new();
    for word in value.unwrap_or_default().split_whitespace() {
        words.push(word.to_string());
    }
    words
}

/// `text` with every `-` written `_`.
#[cfg(not(windows))]
fn underscored(text: &str) -> String {
    let mut out = String::with_capacity(text.len());
    for c in text.chars() {
        out.push(if c == '-' { '_' } else { c });
    }
    out
}

/// The first of `c++`, `g++` and `clang++` on PATH (`c++` when none is, so
/// that the error names the usual one).
#[cfg(not(windows))]
fn default_compiler() -> String {
    let path = var("PATH").unwrap_or_default();
    for name in ["c++", "g++", "clang++"] {
        for dir in env::split_paths(&path) {
            if dir.join(name).is_file() {
                return name.to_string();
            }
        }
    }
    "c++".to_string()
}

/// Starts `command` with its output going to the file `log` (no pipes, so no
/// thread to drain them; read when the command has ended).
#[cfg(not(windows))]
fn start(
    command: &mut std::process::Command,
    log: &Path,
    role: &str,
    what: &str,
) -> std::process::Child {
    let file = match fs::File::create(log) {
        Ok(file) => file,
        Err(e) => fail(&format!("creating {}: {e}", log.display())),
    };
    let copy = match file.try_clone() {
        Ok(copy) => copy,
        Err(e) => fail(&format!("creating {}: {e}", log.display())),
    };
    match command.stdout(copy).stderr(file).spawn() {
        Ok(child) => child,
        Err(e) if e.kind() == std::io::ErrorKind::NotFound => {
            fail(&format!("{role} `{what}` was not found.\n{INSTALL_HINT}"))
        }
        Err(e) => fail(&format!("running `{what}`: {e}")),
    }
}

/// Waits for a command started by `start`; fails with its output when it
/// failed, else passes its output on as warnings.
#[cfg(not(windows))]
fn finish(mut child: std::process::Child, log: &Path, what: &str) {
    let status = match child.wait() {
        Ok(status) => status,
        Err(e) => fail(&format!("waiting for `{what}`: {e}")),
    };
    let text = String::from_utf8_lossy(&fs::read(log).unwrap_or_default()).into_owned();
    if !status.success() {
        fail(&format!("`{what}` failed ({status}):\n{text}\nIf the compiler is too old for C++17:\n{INSTALL_HINT}"));
    }
    for line in text.lines() {
        println!("cargo:warning={line}");
    }
}

#[cfg(not(windows))]
fn compile(units: &[Unit], files: &[PathBuf], src: &Path, out: &Path) {
    use std::process::Command;

    let target = env::var("TARGET").expect("TARGET");
    let mut cxx = setting("CXX", &target);
    let compiler = if cxx.is_empty() {
        default_compiler()
    } else {
        cxx.remove(0)
    };
    let user_flags = setting("CXXFLAGS", &target);
    let mut ar = setting("AR", &target);
    let archiver = if ar.is_empty() {
        "ar".to_string()
    } else {
        ar.remove(0)
    };

    // A proc-macro is built for the host, which cargo describes as the target.
    let os = env::var("CARGO_CFG_TARGET_OS").unwrap_or_default();
    let apple = env::var("CARGO_CFG_TARGET_VENDOR").unwrap_or_default() == "apple";
    let arch = env::var("CARGO_CFG_TARGET_ARCH").unwrap_or_default();
    // Hidden visibility: the engine's functions are called from this crate
    // only, so the compiler may treat them as final and inline across them.
    let mut flags: Vec<&str> = vec![
        "-std=c++17",
        "-fPIC",
        "-fvisibility=hidden",
        "-ffunction-sections",
        "-fdata-sections",
    ];
    match (apple, arch.as_str()) {
        (true, "aarch64") => flags.extend(["-arch", "arm64"]),
        (true, other) => flags.extend(["-arch", other]),
        (false, "x86_64") => flags.push("-m64"),
        (false, "x86") => flags.push("-m32"),
        _ => {}
    }
    let version_flag = match (apple, var("MACOSX_DEPLOYMENT_TARGET")) {
        (true, Some(version)) => format!("-mmacosx-version-min={version}"),
        _ => String::new(),
    };
    if !version_flag.is_empty() {
        flags.push(&version_flag);
    }

    // Up to cargo's job count (NUM_JOBS) compilers at once; the list puts the
    // costliest units first, so that they start first, and they are waited
    // for in that order, each next unit started when one ends.
    let jobs = env::var("NUM_JOBS")
        .ok()
        .and_then(|n| n.parse().ok())
        .unwrap_or(1usize)
        .max(1);
    let mut objects = Vec::new();
    let mut running: Vec<(std::process::Child, PathBuf)> = Vec::new();
    for (index, unit) in units.iter().enumerate() {
        if running.len() == jobs {
            let (child, log) = running.remove(0);
            finish(child, &log, &compiler);
        }
        let object = out.join(format!("unit_{}.o", unit.name));
        let log = out.join(format!("unit_{}.log", unit.name));
        let mut command = Command::new(&compiler);
        command
            .args(&cxx)
            .args(&flags)
            .arg(format!("-O{}", unit.level))
            .args(&user_flags);
        command
            .arg("-I")
            .arg(src)
            .arg("-c")
            .arg(&files[index])
            .arg("-o")
            .arg(&object);
        running.push((
            start(&mut command, &log, "the C++ compiler", &compiler),
            log,
        ));
        objects.push(object);
    }
    while !running.is_empty() {
        let (child, log) = running.remove(0);
        finish(child, &log, &compiler);
    }

    let library = out.join("libvantel_engine.a");
    let _ = fs::remove_file(&library);
    let mut command = Command::new(&archiver);
    command.args(&ar).arg("crs").arg(&library).args(&objects);
    let ar_log = out.join("ar.log");
    finish(
        start(&mut command, &ar_log, "the archiver", &archiver),
        &ar_log,
        &archiver,
    );

    println!("cargo:rustc-link-search=native={}", out.display());
    println!("cargo:rustc-link-lib=static=vantel_engine");
    let stdlib = match var("CXXSTDLIB") {
        Some(name) => name,
        None if apple || os == "freebsd" || os == "openbsd" => {
            "c++".to_string()
        }
        None => "stdc++".to_string(),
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
