// The cost of one input report through a driver: store the report, update a
// six-control group (one bool, three floats, one pulse) and emit the change
// set to one observer. Prints ns per report and heap allocations per report.
#include "support/AllocationCounter.h"
#include "support/FakeDevice.h"

#include "hid/Driver.h"

#include <benchmark/benchmark.h>

#include <boost/make_shared.hpp>

namespace {

class KnobLikeDriver : public hid::Driver {
protected:
    // Six controls, because the handler below uses indices 0 to 5 of group 0.
    void createControlGroups() override {
        addControlGroup(boost::make_shared<hid::ControlGroup>(0, 6));
    }
    void handleInputReportReceived() override {
        boost::shared_ptr<hid::Device> dev = device();
        hid::ByteArray const& report = dev->inputReport();
        boost::shared_ptr<hid::ControlGroup> group = controlGroup(0);
        // Clearing comes before the first value is set, so that the notification at the end covers
        // this report's changes and not those of earlier ones.
        group->clearChanges();
        group->setValue<bool>(0, report[0] == 1);
        // The byte is read as signed: 0xFF is a turn of -1, not 255.
        int const delta = static_cast<signed char>(report[1]);
        _sum += delta;
        group->setValue<float>(1, static_cast<float>(_sum) / 100.0f);
        group->setValue<float>(2, static_cast<float>(_sum % 100) / 100.0f);
        group->setValue<float>(3, static_cast<float>(-_sum) / 100.0f);
        // One pulse per report: control 4 for a positive turn, control 5 for a negative one or
        // none.
        group->trigger(delta > 0 ? 4 : 5);
        notifyValuesChanged(group);
    }

private:
    int _sum = 0;
};

void UpdateAndNotify(benchmark::State& state) {
    boost::asio::io_context io;
    boost::shared_ptr<hidtest::FakeDevice> device = boost::make_shared<hidtest::FakeDevice>(io);
    KnobLikeDriver driver;
    driver.setDevice(device);
    std::size_t seen = 0;
    driver.valuesChanged.connect(
        [&](hid::Driver const&, hid::ChangeSet const& changes) { seen += changes.size(); });
    // The turns are +1, +1, -1, -1, so the sum runs 1, 2, 1, 0 and cannot grow with the
    // iterations, while the button flips on each report.
    hid::ByteArray const reports[] = {{1, 1}, {0, 1}, {1, 0xFF}, {0, 0xFF}};
    // One unmeasured round keeps allocations made only on first use out of the count taken next.
    for (hid::ByteArray const& r : reports)
        device->deliver(r);

    long const before = hidtest::allocationCount();
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask cycles through the reports because there are exactly four; another number needs
        // another way to wrap.
        device->deliver(reports[i++ & 3]);
        benchmark::DoNotOptimize(seen);
    }
    state.counters["allocs/report"] =
        benchmark::Counter(static_cast<double>(hidtest::allocationCount() - before) /
                           static_cast<double>(state.iterations()));
}
BENCHMARK(UpdateAndNotify);

} // namespace

BENCHMARK_MAIN();
