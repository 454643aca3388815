#include "Announcer.h"

#include "ServicePlan.h"
#include "base/Log.h"

#include <initializer_list>

namespace dialwire::zeroconf {

/// The platform's announcer for a plan with at least one service; defined by
/// the backend's source (AvahiAnnouncer.cpp or DnsSdAnnouncer.cpp).
std::unique_ptr<Announcer> startPlatformAnnouncer(ServicePlan plan);

namespace {

/// Announces nothing: no socket can be reached at all.
class SilentAnnouncer final : public Announcer {
public:
    explicit SilentAnnouncer(std::string name) : _name(std::move(name)) {}
    std::string currentName() const override { return _name; }

private:
    std::string const _name;
};

} // namespace

std::unique_ptr<Announcer> Announcer::start(Options options) {
    ServicePlan plan = ServicePlan::of(options);
    for (std::string const* note : {&plan.thisMachineOnly, &plan.leftOut})
        if (!note->empty())
            LOG(base::logINFO) << *note;
    if (plan.services.empty())
        return std::make_unique<SilentAnnouncer>(plan.name);
    return startPlatformAnnouncer(std::move(plan));
}

} // namespace dialwire::zeroconf
