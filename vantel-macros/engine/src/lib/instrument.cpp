#include "lib/instrument.h"

namespace vantel {

// Until the expansion passes land, the item comes back as it was given.
TokenStream instrument(const TokenStream& /*args*/, const TokenStream& item) { return item; }

}  // namespace vantel
