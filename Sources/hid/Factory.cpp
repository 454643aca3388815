#include "hid/Factory.h"

namespace hid {

namespace {
// Constant-initialised, so a backend's static initialiser may run before this
// translation unit's.
Factory* gInstance = nullptr;
} // namespace

Factory::~Factory() = default;

Factory* Factory::instance() {
    return gInstance;
}

bool Factory::install(Factory* factory) {
    if (gInstance) {
        delete factory;
        return false;
    }
    gInstance = factory;
    return true;
}

} // namespace hid
