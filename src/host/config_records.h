#pragma once

#include "host/abort_callback.h"
#include "host/cfg_var.h"
#include "host/stream_reader.h"
#include "host/stream_writer.h"

// The framing of stored settings: per record the GUID (16 bytes, first three fields
// little-endian), the payload's length (32-bit little-endian) and the payload.

// Writes a record for every variable of the list, from its front.
void write_config_records(cfg_var* front, stream_writer& out, abort_callback& abort);

// Reads records until fewer than 16 bytes remain and hands each payload to the variable of
// that GUID. Unknown GUIDs, bytes a reader leaves, and payloads a reader rejects are skipped;
// a record whose length runs past the data is dropped.
void read_config_records(cfg_var* front, stream_reader& in, abort_callback& abort);
