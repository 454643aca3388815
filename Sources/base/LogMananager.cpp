/*
 * Keeps the registry that ties each source file and line to a switch value and to the switches of
 * the statements there. isEnabled() reads a statement's switch without a lock and goes to the
 * registry only while the switch is NOT_INIT. setEnabler() changes the stored value and pushes it
 * into the registered switches, so later checks see it without a lookup.
 */
#include "base/LogMananager.h"

#include "base/Log.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace base {

namespace {

using Key = std::pair<std::string, int>;
using Entry = std::pair<std::vector<LogMananager::TEnabler*>, LogMananager::TEnabler>;
using Registry = std::map<Key, Entry>;

Registry& registry() {
    // Built on first use, so a LOG statement that runs during static initialisation already finds
    // it.
    static Registry map;
    return map;
}

boost::mutex& registryMutex() {
    static boost::mutex mutex;
    return mutex;
}

// Switches and the reporting level are plain ints read without the registry
// lock; the accesses are atomic so that a concurrent set is never torn.
LogMananager::TEnabler load(LogMananager::TEnabler const& enabler) {
    return __atomic_load_n(&enabler, __ATOMIC_RELAXED);
}

void store(LogMananager::TEnabler& enabler, LogMananager::TEnabler value) {
    __atomic_store_n(&enabler, value, __ATOMIC_RELAXED);
}

bool tracing() {
    return __atomic_load_n(&FILELog::reportingLevel(), __ATOMIC_RELAXED) == logDEBUG4;
}

} // namespace

bool LogMananager::isEnabled(TEnabler& enabler, TLogLevel const& level, char const* file,
                             int line) {
    TEnabler value = load(enabler);
    if (value == NOT_INIT) {
        registerEnabler(enabler, file, line);
        value = load(enabler);
    }
    // With the reporting level at INFO (2), a DEFAULT switch lets WARNING (1) through and stops
    // DEBUG (3). ENABLED ignores the level.
    if (value == DEFAULT && __atomic_load_n(&FILELog::reportingLevel(), __ATOMIC_RELAXED) >= level)
        return true;
    return value == ENABLED;
}

void LogMananager::registerEnabler(TEnabler& enabler, char const* file, int line) {
    // Held across both the lookup and the store, so a concurrent setEnabler() comes wholly before
    // or wholly after and its value is not missed.
    boost::lock_guard<boost::mutex> lock(registryMutex());
    Registry& map = registry();
    Key key(file, line);
    Registry::iterator it = map.find(key);
    // The key exists already when setEnabler() ran first, or when one source line owns several
    // switches, as in a template with several instantiations.
    if (it != map.end()) {
        it->second.first.push_back(&enabler);
        store(enabler, it->second.second);
    } else {
        store(enabler, DEFAULT);
        // The address is kept and never removed, so a switch must live as long as the process;
        // LOG's function-local statics do.
        map.emplace(std::move(key), Entry(std::vector<TEnabler*>(1, &enabler), DEFAULT));
    }
}

void LogMananager::setEnabler(char const* file, int line, TEnabler value) {
    boost::lock_guard<boost::mutex> lock(registryMutex());
    Registry& map = registry();
    Key key(file, line);
    Registry::iterator it = map.find(key);
    // No statement has registered here yet. The value waits in an entry without switches, and
    // registerEnabler() hands it to the first one that does.
    if (it == map.end()) {
        map.emplace(key, Entry(std::vector<TEnabler*>(), value));
        // FILELog is used directly because a LOG statement would register its own switch on first
        // run and so lock registryMutex() again, which this thread already holds and which is not
        // recursive.
        if (tracing())
            FILELog().get(logDEBUG4) << "Stored the value in LogMan (add to the map): '" << file
                                     << ":" << line << "' = '" << toString(value) << "'";
        return;
    }
    if (tracing())
        FILELog().get(logDEBUG4) << "Changing the value in LogMan: '" << file << ":" << line
                                 << "' = '" << toString(value) << "' (old value = '"
                                 << toString(it->second.second) << "')";
    it->second.second = value;
    for (TEnabler* enabler : it->second.first) {
        store(*enabler, value);
        if (tracing())
            FILELog().get(logDEBUG4) << "Set the LogMan (initialized value): '" << file << ":"
                                     << line << "' = '" << toString(value) << "'";
    }
}

std::string LogMananager::toString(TEnabler value) {
    switch (value) {
    case NOT_INIT:
        return "NOT_INIT";
    case DEFAULT:
        return "DEFAULT";
    case DISABLED:
        return "DISABLED";
    case ENABLED:
        return "ENABLED";
    }
    throw std::logic_error("Invalid value");
}

std::size_t LogMananager::switchCount(char const* file, int line) {
    boost::lock_guard<boost::mutex> lock(registryMutex());
    // find() rather than operator[], so that asking about an unknown key adds no entry.
    Registry::const_iterator it = registry().find(Key(file, line));
    return it == registry().end() ? 0 : it->second.first.size();
}

LogMananager::TEnabler LogMananager::value(char const* file, int line) {
    boost::lock_guard<boost::mutex> lock(registryMutex());
    Registry::const_iterator it = registry().find(Key(file, line));
    return it == registry().end() ? NOT_INIT : it->second.second;
}

} // namespace base
