//! A user crate holding the code shapes that `#[instrument]` writes; `check.sh`
//! lints it with `-D warnings` in every edition, to show that the macros of
//! `vantel` raise no lint in user code.
#[cfg(feature = "e2015")]
extern crate vantel;

use std::fmt;

#[derive(Debug)]
pub struct Failure;
impl fmt::Display for Failure {
    fn fmt(&self, f: &mut fmt::Formatter<'_>) -> fmt::Result {
        f.write_str("failure")
    }
}

pub const MY_NAME: &str = "named";
pub const MY_LEVEL: ::vantel::Level = ::vantel::Level::WARN;

pub struct Thing {
    pub name: String,
}

impl Thing {
    pub fn method(&self, a: u32, b: Vec<u8>, causes: Vec<::vantel::Id>) -> Result<u8, Failure> {
        #[allow(clippy::suspicious_else_formatting)]
        {
            let __vantel_attr_span;
            let __vantel_attr_guard;
            if ::vantel::level_enabled!(::vantel::Level::INFO) || ::vantel::if_log_enabled!(::vantel::Level::INFO, { true } else { false }) {
                __vantel_attr_span = ::vantel::span!(target: module_path!(), ::vantel::Level::INFO, "method", self = ::vantel::field::debug(&self.name), a = a, b = ::vantel::field::debug(&b), self . name = % self . name, type = 1, c.d = ::vantel::field::Empty, ? a, % a,);
                for cause in causes {
                    __vantel_attr_span.follows_from(cause);
                }
                __vantel_attr_guard = __vantel_attr_span.enter();
            }
            #[warn(clippy::suspicious_else_formatting)]
            {
                #[allow(clippy::redundant_closure_call)]
                match (move || { if a == 0 { Err(Failure) } else { Ok(b.len() as u8) } })() {
                    #[allow(clippy::unit_arg)]
                    Ok(x) => { ::vantel::event!(target: module_path!(), ::vantel::Level::INFO, return = ?x); Ok(x) },
                    Err(e) => { ::vantel::event!(target: module_path!(), ::vantel::Level::ERROR, error = %e); Err(e) }
                }
            }
        }
    }
}

pub fn unit() {
    #[allow(clippy::suspicious_else_formatting)]
    {
        let __vantel_attr_span;
        let __vantel_attr_guard;
        if ::vantel::level_enabled!(MY_LEVEL) || ::vantel::if_log_enabled!(MY_LEVEL, { true } else { false }) {
            __vantel_attr_span = ::vantel::span!(target: "t", parent: None, MY_LEVEL, MY_NAME,);
            __vantel_attr_guard = __vantel_attr_span.enter();
        }
        #[warn(clippy::suspicious_else_formatting)]
        {
            let x = 1;
            ::vantel::event!(target: module_path!(), MY_LEVEL, return = %x);
        }
    }
}

#[cfg(not(feature = "e2015"))]
pub mod asyncs;

pub mod instrumented;
#[cfg(not(feature = "e2015"))]
pub mod instrumented_async;

pub fn user_macros(v: &[u8]) {
    let s = ::vantel::info_span!("user", n = v.len());
    let _g = s.enter();
    ::vantel::info!(len = v.len(), "hello {}", v.len());
    ::vantel::debug!(?v);
    ::vantel::warn!(target: "x", parent: &s, flag = %s.is_disabled());
    ::vantel::trace!("plain");
    ::vantel::error!();
    let _ = ::vantel::error_span!("e");
}
