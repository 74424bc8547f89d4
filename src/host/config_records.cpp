/*
 * Saves and restores settings through the record framing. Saving walks the variable list and emits
 * a header and a payload for each entry. Loading first collects the whole input, then looks up
 * each record's key in the list, so the stored order needn't match the list order.
 */
#include "host/config_records.h"

#include <cstdint>
#include <vector>

#include "host/config_framing.h"
#include "host/exceptions.h"
#include "host/memory_streams.h"

namespace {

std::vector<std::uint8_t> read_all(stream_reader& in, abort_callback& abort)
{
    std::vector<std::uint8_t> data;
    std::uint8_t chunk[4096];
    for (;;) {
        // A read may deliver less than a full chunk; only zero bytes count as the end.
        const std::size_t got = in.read(chunk, sizeof chunk, abort);
        if (got == 0)
            break;
        data.insert(data.end(), chunk, chunk + got);
    }
    return data;
}

cfg_var* find_var(cfg_var* front, const GUID& guid)
{
    for (cfg_var* var = front; var; var = var->get_next()) {
        if (guid_equal(var->get_guid(), guid))
            return var;
    }
    return nullptr;
}

} // namespace

void write_config_records(cfg_var* front, stream_writer& out, abort_callback& abort)
{
    for (cfg_var* var = front; var; var = var->get_next()) {
        // The length goes out ahead of the payload, so the payload is gathered in memory until its
        // size is known.
        memory_writer payload;
        var->get_data_raw(payload, abort);
        std::uint8_t header[config_record_header_size];
        write_config_record_header(header, var->get_guid(), static_cast<std::uint32_t>(payload.data().size()));
        out.write(header, config_record_header_size, abort);
        out.write(payload.data().data(), payload.data().size(), abort);
    }
}

void read_config_records(cfg_var* front, stream_reader& in, abort_callback& abort)
{
    const std::vector<std::uint8_t> data = read_all(in, abort);
    // A record cut short ends the reading: nothing after it has a known start.
    walk_config_records(data.data(), data.size(), [&](const config_record& record) {
        cfg_var* var = find_var(front, record.key);
        if (!var)
            return;
        // Exactly one payload: the source ends where the payload ends.
        memory_reader payload(data.data() + record.offset, record.size);
        // Truncation errors derive from the caught type, so a payload that ends too early doesn't
        // stop the records after it; other exceptions end the load.
        try {
            var->set_data_raw(payload, record.size, abort);
        } catch (const exception_io_data&) {
            // A malformed payload is abandoned; the variable keeps its value.
        }
    });
}
