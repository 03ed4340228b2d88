//! Which traces are exported: the decision made when a trace enters this
//! process (a span without a local parent), kept by every span under it.

use crate::config::ConfigError;

/// Decides which traces are exported; set with
/// [`Builder::sampler`](crate::Builder::sampler) or `OTEL_TRACES_SAMPLER`
/// (with `OTEL_TRACES_SAMPLER_ARG` for the ratio).
///
/// The sampler is asked once per span that has no parent in this process:
/// a root span, or a span continuing a remote context. Its children keep its
/// decision. An unsampled span is not exported and costs the application
/// almost nothing, but it still has a trace context: [`inject`](crate::propagation::inject)
/// passes it on with the sampled flag cleared, so the next service can
/// follow the decision.
///
/// The ratio samplers decide from the trace id alone (its last 8 bytes as a
/// number against `ratio` × 2^64), so every service that sees a trace with
/// the same ratio decides the same way.
///
/// ```
/// use vantel_otlp::Sampler;
/// assert_eq!("parentbased_traceidratio".parse::<Sampler>(), Ok(Sampler::ParentBasedTraceIdRatio(1.0)));
/// assert_eq!(Sampler::from_env_values("traceidratio", Some("0.25")), Ok(Sampler::TraceIdRatio(0.25)));
/// assert!(Sampler::from_env_values("sometimes", None).is_err());
/// assert_eq!(Sampler::default(), Sampler::ParentBasedAlwaysOn);
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Default)]
pub enum Sampler {
    /// Every trace (`always_on`), whatever a remote parent decided.
    AlwaysOn,
    /// No trace (`always_off`).
    AlwaysOff,
    /// This fraction of traces, from 0 to 1 (`traceidratio`), whatever a
    /// remote parent decided.
    TraceIdRatio(f64),
    /// A remote parent's decision (its sampled flag); every new trace
    /// (`parentbased_always_on`, the default).
    #[default]
    ParentBasedAlwaysOn,
    /// A remote parent's decision; no new trace (`parentbased_always_off`).
    ParentBasedAlwaysOff,
    /// A remote parent's decision; this fraction of new traces
    /// (`parentbased_traceidratio`).
    ParentBasedTraceIdRatio(f64),
}

/// Whether the trace id falls within `ratio` of all trace ids. The low 8
/// bytes are the random part of a W3C trace id; halved, they compare with
/// `ratio` × 2^63 without overflow.
fn within_ratio(trace_id: &[u8; 16], ratio: f64) -> bool {
    if ratio >= 1.0 {
        return true;
    }
    if ratio.is_nan() || ratio <= 0.0 {
        return false;
    }
    let mut low = [0u8; 8];
    low.copy_from_slice(&trace_id[8..]);
    let bound = (ratio * (1u64 << 63) as f64) as u64;
    (u64::from_be_bytes(low) >> 1) < bound
}

impl Sampler {
    /// Whether a trace entering this process is exported: `remote` is the
    /// sampled flag of the remote parent it continues, if any.
    pub(crate) fn sample(&self, remote: Option<bool>, trace_id: &[u8; 16]) -> bool {
        match (*self, remote) {
            (Sampler::AlwaysOn, _) => true,
            (Sampler::AlwaysOff, _) => false,
            (Sampler::TraceIdRatio(r), _) => within_ratio(trace_id, r),
            (Sampler::ParentBasedAlwaysOn | Sampler::ParentBasedAlwaysOff | Sampler::ParentBasedTraceIdRatio(_), Some(sampled)) => {
                sampled
            }
            (Sampler::ParentBasedAlwaysOn, None) => true,
            (Sampler::ParentBasedAlwaysOff, None) => false,
            (Sampler::ParentBasedTraceIdRatio(r), None) => within_ratio(trace_id, r),
        }
    }

    /// The sampler that `OTEL_TRACES_SAMPLER` and `OTEL_TRACES_SAMPLER_ARG`
    /// name: one of the six names (any case), and for the ratio samplers a
    /// number from 0 to 1 (1 when the argument is absent).
    pub fn from_env_values(name: &str, arg: Option<&str>) -> Result<Sampler, ConfigError> {
        let ratio = || -> Result<f64, ConfigError> {
            let Some(arg) = arg.map(str::trim).filter(|a| !a.is_empty()) else { return Ok(1.0) };
            match arg.parse::<f64>() {
                Ok(r) if (0.0..=1.0).contains(&r) => Ok(r),
                _ => Err(ConfigError::new(format!(
                    "OTEL_TRACES_SAMPLER_ARG: \"{}\" is not a ratio from 0 to 1",
                    vantel::fmt::shown(arg)
                ))),
            }
        };
        Ok(match name.trim().to_ascii_lowercase().as_str() {
            "always_on" => Sampler::AlwaysOn,
            "always_off" => Sampler::AlwaysOff,
            "traceidratio" => Sampler::TraceIdRatio(ratio()?),
            "parentbased_always_on" => Sampler::ParentBasedAlwaysOn,
            "parentbased_always_off" => Sampler::ParentBasedAlwaysOff,
            "parentbased_traceidratio" => Sampler::ParentBasedTraceIdRatio(ratio()?),
            _ => {
                return Err(ConfigError::new(format!(
                    "OTEL_TRACES_SAMPLER: \"{}\" is not a sampler (expected always_on, always_off, traceidratio, \
                     parentbased_always_on, parentbased_always_off or parentbased_traceidratio)",
                    vantel::fmt::shown(name.trim())
                )))
            }
        })
    }
}

impl core::str::FromStr for Sampler {
    type Err = ConfigError;

    /// A sampler by its `OTEL_TRACES_SAMPLER` name; the ratio samplers get 1.
    fn from_str(s: &str) -> Result<Sampler, ConfigError> {
        Sampler::from_env_values(s, None)
    }
}

#[cfg(test)]
mod tests {
    use super::*;

    fn trace_with_low(low: u64) -> [u8; 16] {
        let mut id = [7u8; 16];
        id[8..].copy_from_slice(&low.to_be_bytes());
        id
    }

    #[test]
    fn decisions_by_sampler_and_remote_parent() {
        let low = trace_with_low(0); // within any ratio above 0
        let high = trace_with_low(u64::MAX); // within a ratio of 1 only
        type Case = (Sampler, Option<bool>, [bool; 2]);
        let cases: &[Case] = &[
            (Sampler::AlwaysOn, None, [true, true]),
            (Sampler::AlwaysOn, Some(false), [true, true]),
            (Sampler::AlwaysOff, Some(true), [false, false]),
            (Sampler::TraceIdRatio(0.5), None, [true, false]),
            (Sampler::TraceIdRatio(0.5), Some(false), [true, false]),
            (Sampler::TraceIdRatio(1.0), None, [true, true]),
            (Sampler::TraceIdRatio(0.0), None, [false, false]),
            (Sampler::ParentBasedAlwaysOn, None, [true, true]),
            (Sampler::ParentBasedAlwaysOn, Some(false), [false, false]),
            (Sampler::ParentBasedAlwaysOff, None, [false, false]),
            (Sampler::ParentBasedAlwaysOff, Some(true), [true, true]),
            (Sampler::ParentBasedTraceIdRatio(0.5), None, [true, false]),
            (Sampler::ParentBasedTraceIdRatio(0.5), Some(true), [true, true]),
            (Sampler::ParentBasedTraceIdRatio(0.5), Some(false), [false, false]),
        ];
        for (sampler, remote, want) in cases {
            let got = [sampler.sample(*remote, &low), sampler.sample(*remote, &high)];
            assert_eq!(got, *want, "{sampler:?} remote {remote:?}");
        }
    }

    #[test]
    fn the_ratio_is_the_share_of_trace_ids_kept() {
        for ratio in [0.01, 0.25, 0.5, 0.9] {
            let kept = (0..20_000).filter(|_| within_ratio(&crate::ids::seeded_trace_id(crate::ids::root_seed()), ratio)).count();
            let share = kept as f64 / 20_000.0;
            assert!((share - ratio).abs() < 0.02, "ratio {ratio}: kept {share}");
        }
        // The bound sits where the ratio says, on the low 8 bytes.
        assert!(within_ratio(&trace_with_low((1 << 62) - 2), 0.25));
        assert!(!within_ratio(&trace_with_low(1 << 62), 0.25));
    }

    #[test]
    fn environment_values() {
        let ok: &[(&str, Option<&str>, Sampler)] = &[
            ("always_on", None, Sampler::AlwaysOn),
            (" ALWAYS_OFF ", None, Sampler::AlwaysOff),
            ("traceidratio", Some("0.25"), Sampler::TraceIdRatio(0.25)),
            ("traceidratio", None, Sampler::TraceIdRatio(1.0)),
            ("parentbased_always_on", Some("ignored"), Sampler::ParentBasedAlwaysOn),
            ("parentbased_always_off", None, Sampler::ParentBasedAlwaysOff),
            ("parentbased_traceidratio", Some(" 0 "), Sampler::ParentBasedTraceIdRatio(0.0)),
        ];
        for (name, arg, want) in ok {
            assert_eq!(Sampler::from_env_values(name, *arg).as_ref(), Ok(want), "{name} {arg:?}");
        }
        let bad: &[(&str, Option<&str>, &str)] = &[
            ("jaeger_remote", None, "OTEL_TRACES_SAMPLER: \"jaeger_remote\" is not a sampler"),
            ("traceidratio", Some("1.5"), "OTEL_TRACES_SAMPLER_ARG: \"1.5\" is not a ratio"),
            ("parentbased_traceidratio", Some("half"), "\"half\" is not a ratio"),
            ("traceidratio", Some("NaN"), "\"NaN\" is not a ratio"),
        ];
        for (name, arg, want) in bad {
            let err = Sampler::from_env_values(name, *arg).unwrap_err().to_string();
            assert!(err.contains(want), "{name} {arg:?}: {err}");
        }
    }
}
