// The custom keywords of the argument grammar.
#include "attr/args.h"

namespace vantel::kw {

const Keyword skip_all{"skip_all"};
const Keyword follows_from{"follows_from"};
const Keyword err{"err"};
const Keyword ret{"ret"};
const Keyword name{"name"};
const Keyword skip{"skip"};
const Keyword level{"level"};
const Keyword fields{"fields"};
const Keyword parent{"parent"};
const Keyword target{"target"};

}  // namespace vantel::kw
