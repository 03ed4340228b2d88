pub async fn asyncf(a: &str) -> u8 {
    let __vantel_attr_span = ::vantel::span!(target: module_path!(), ::vantel::Level::INFO, "asyncf", a = a,);
    let __vantel_instrument_future = async move { a.len() as u8 };
    if !__vantel_attr_span.is_disabled() {
        for cause in [Some(::vantel::Id::from_u64(1)), None] {
            __vantel_attr_span.follows_from(cause);
        }
        ::vantel::Instrument::instrument(__vantel_instrument_future, __vantel_attr_span).await
    } else {
        __vantel_instrument_future.await
    }
}

