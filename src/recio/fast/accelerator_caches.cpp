// The accelerators' caches made and dropped for the unit table that owns
// them (recio/units/units.hpp), which knows nothing of what they hold.
#include "recio/fast/accelerator_caches.hpp"

#include "recio/units/units.hpp"

namespace recio {

owned_accelerator_caches make_accelerator_caches() { return owned_accelerator_caches(new accelerator_caches()); }

void accelerator_caches_deleter::operator()(accelerator_caches* caches) const noexcept { delete caches; }

}  // namespace recio
