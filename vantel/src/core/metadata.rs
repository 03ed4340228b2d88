//! What a span or an event is, apart from its values.

use crate::Level;

/// Whether metadata describes a span or an event.
///
/// ```
/// assert!(vantel::Kind::SPAN.is_span());
/// assert!(vantel::Kind::EVENT.is_event());
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct Kind(bool);

impl Kind {
    /// The kind of spans.
    ///
    /// ```
    /// assert_ne!(vantel::Kind::SPAN, vantel::Kind::EVENT);
    /// ```
    pub const SPAN: Kind = Kind(true);
    /// The kind of events.
    ///
    /// ```
    /// assert!(!vantel::Kind::EVENT.is_span());
    /// ```
    pub const EVENT: Kind = Kind(false);

    /// Whether this is the kind of spans.
    ///
    /// ```
    /// assert!(vantel::Kind::SPAN.is_span());
    /// ```
    pub const fn is_span(&self) -> bool {
        self.0
    }

    /// Whether this is the kind of events.
    ///
    /// ```
    /// assert!(vantel::Kind::EVENT.is_event());
    /// ```
    pub const fn is_event(&self) -> bool {
        !self.0
    }
}

/// The fixed description of a span or an event: name, target, level, kind,
/// the names of its fields and where in the source it was written.
///
/// The macros write it once per site, at the first call whose level is
/// enabled, and spans and events refer to that copy; everything it holds is
/// `'static`, so it copies cheaply and a subscriber may keep it.
///
/// ```
/// use vantel::{Kind, Level, Metadata};
///
/// let meta = Metadata::new("load", "app::db", Level::INFO, Kind::SPAN, &["a", "b"])
///     .with_location(Some("src/db.rs"), Some(10), Some("app::db"));
/// assert_eq!(meta.name(), "load");
/// assert_eq!(meta.target(), "app::db");
/// assert_eq!(meta.level(), Level::INFO);
/// assert_eq!(meta.fields(), ["a", "b"]);
/// assert_eq!(meta.line(), Some(10));
/// ```
#[derive(Clone, Copy, Debug, PartialEq, Eq, Hash)]
pub struct Metadata {
    name: &'static str,
    target: &'static str,
    level: Level,
    kind: Kind,
    fields: &'static [&'static str],
    file: Option<&'static str>,
    line: Option<u32>,
    module_path: Option<&'static str>,
}

impl Metadata {
    /// Metadata without a source location.
    ///
    /// ```
    /// let m = vantel::Metadata::new("e", "t", vantel::Level::WARN, vantel::Kind::EVENT, &[]);
    /// assert!(m.kind().is_event());
    /// assert_eq!(m.file(), None);
    /// ```
    pub const fn new(
        name: &'static str,
        target: &'static str,
        level: Level,
        kind: Kind,
        fields: &'static [&'static str],
    ) -> Metadata {
        Metadata { name, target, level, kind, fields, file: None, line: None, module_path: None }
    }

    /// The same metadata with a source file, line and module path.
    ///
    /// ```
    /// let m = vantel::Metadata::new("e", "t", vantel::Level::WARN, vantel::Kind::EVENT, &[])
    ///     .with_location(Some(file!()), Some(line!()), Some(module_path!()));
    /// assert_eq!(m.module_path(), Some(module_path!()));
    /// ```
    pub const fn with_location(
        self,
        file: Option<&'static str>,
        line: Option<u32>,
        module_path: Option<&'static str>,
    ) -> Metadata {
        Metadata { file, line, module_path, ..self }
    }

    /// The name: the span's name, or `event FILE:LINE` for an event.
    ///
    /// ```
    /// let (_, c) = vantel::capture::run(|| { let _s = vantel::info_span!("work"); });
    /// assert_eq!(c.spans[0].name, "work");
    /// ```
    pub const fn name(&self) -> &'static str {
        self.name
    }

    /// The target, by default the module path where the macro was called.
    ///
    /// ```
    /// let m = vantel::Metadata::new("n", "my::target", vantel::Level::INFO, vantel::Kind::SPAN, &[]);
    /// assert_eq!(m.target(), "my::target");
    /// ```
    pub const fn target(&self) -> &'static str {
        self.target
    }

    /// The level.
    ///
    /// ```
    /// let m = vantel::Metadata::new("n", "t", vantel::Level::DEBUG, vantel::Kind::SPAN, &[]);
    /// assert_eq!(m.level(), vantel::Level::DEBUG);
    /// ```
    pub const fn level(&self) -> Level {
        self.level
    }

    /// Whether this describes a span or an event.
    ///
    /// ```
    /// let m = vantel::Metadata::new("n", "t", vantel::Level::DEBUG, vantel::Kind::SPAN, &[]);
    /// assert!(m.kind().is_span());
    /// ```
    pub const fn kind(&self) -> Kind {
        self.kind
    }

    /// The names of the fields, in the order the macro named them.
    ///
    /// ```
    /// let m = vantel::Metadata::new("n", "t", vantel::Level::DEBUG, vantel::Kind::SPAN, &["x", "y.z"]);
    /// assert_eq!(m.fields(), ["x", "y.z"]);
    /// ```
    pub const fn fields(&self) -> &'static [&'static str] {
        self.fields
    }

    /// The position of the field named `name`, if there is one.
    ///
    /// ```
    /// let m = vantel::Metadata::new("n", "t", vantel::Level::DEBUG, vantel::Kind::SPAN, &["x", "y"]);
    /// assert_eq!(m.field_index("y"), Some(1));
    /// assert_eq!(m.field_index("q"), None);
    /// ```
    pub fn field_index(&self, name: &str) -> Option<usize> {
        self.fields.iter().position(|f| *f == name)
    }

    /// The source file, when known.
    ///
    /// ```
    /// let m = vantel::Metadata::new("n", "t", vantel::Level::INFO, vantel::Kind::SPAN, &[])
    ///     .with_location(Some("a.rs"), None, None);
    /// assert_eq!(m.file(), Some("a.rs"));
    /// ```
    pub const fn file(&self) -> Option<&'static str> {
        self.file
    }

    /// The source line, when known.
    ///
    /// ```
    /// let m = vantel::Metadata::new("n", "t", vantel::Level::INFO, vantel::Kind::SPAN, &[])
    ///     .with_location(None, Some(3), None);
    /// assert_eq!(m.line(), Some(3));
    /// ```
    pub const fn line(&self) -> Option<u32> {
        self.line
    }

    /// The module path where the macro was called, when known.
    ///
    /// ```
    /// let m = vantel::Metadata::new("n", "t", vantel::Level::INFO, vantel::Kind::SPAN, &[])
    ///     .with_location(None, None, Some("app"));
    /// assert_eq!(m.module_path(), Some("app"));
    /// ```
    pub const fn module_path(&self) -> Option<&'static str> {
        self.module_path
    }
}
