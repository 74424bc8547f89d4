#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Makes the Nth host call fail, so that tests can walk every failure path of the component.
class fault_injector {
public:
    enum class fault { bad_alloc, service_not_found, service_duplicated };

    // The `n`-th host call from now (1 = the next one) fails with `kind`. A service lookup
    // that fails with a lookup error reports no instance or two; any other call throws.
    void fail_call(std::uint64_t n, fault kind);
    void clear() noexcept { m_armed = false; }
    // Calls left until the armed fault (1 = the next call), or 0 when none is armed; with
    // kind(), what a new host needs to go on with it.
    std::uint64_t calls_until_fault() const noexcept { return m_armed ? m_fail_at - m_calls : 0; }
    fault kind() const noexcept { return m_kind; }

    // Called at the start of every host call the component makes. Returns the lookup error to
    // simulate, if any; throws for other failures.
    enum class lookup_result { normal, none, duplicated };
    lookup_result on_lookup(const char* what);
    void on_call(const char* what);

    std::uint64_t calls() const noexcept { return m_calls; }
    // Names of the calls made since the log was last cleared. Off by default: kept on, it grows
    // with every host call (a delivery reads every library track) and is never freed. A test
    // that reads it turns it on.
    const std::vector<std::string>& log() const noexcept { return m_log; }
    void set_logging(bool on) noexcept { m_logging = on; }
    void clear_log() noexcept { m_log.clear(); }
    bool fired() const noexcept { return m_fired; }

private:
    bool advance(const char* what);

    std::uint64_t m_calls = 0;
    std::uint64_t m_fail_at = 0;
    fault m_kind = fault::bad_alloc;
    bool m_armed = false;
    bool m_fired = false;
    bool m_logging = false;
    std::vector<std::string> m_log;
};
