//! The asynchronous forms.
use vantel::{instrument, Span};

use crate::Failure;

#[instrument]
pub async fn async_plain() {}

#[instrument(fields(x = a * 2))]
pub async fn async_value(a: u32) -> u32 {
    a
}

#[instrument(err)]
pub async fn async_err(n: u8) -> Result<u8, Failure> {
    if n == 0 {
        return Err(Failure(0));
    }
    Ok(n)
}

#[instrument(ret(Display))]
pub async fn async_ret(n: u8) -> u8 {
    n
}

#[instrument(err(Debug), ret, level = "debug")]
pub async fn async_both(n: u8) -> Result<u8, Failure> {
    if n > 10 {
        Err(Failure(n))
    } else {
        Ok(n)
    }
}

#[instrument(follows_from = [&cause], parent = None)]
pub async fn async_links(cause: Span) {}

#[instrument]
pub async fn async_impl(n: u8) -> impl std::fmt::Debug {
    n
}

pub struct Service;

impl Service {
    #[instrument(skip(self))]
    pub async fn handle(&self, id: u32) -> u32 {
        id
    }
}
