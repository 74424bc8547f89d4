#pragma once

#include "host/abort_callback.h"
#include "host/cfg_var.h"
#include "host/stream_reader.h"
#include "host/stream_writer.h"

// The module's settings as the host's store keeps them, one record per variable, framed as
// host/config_framing.h says.

// Writes a record for every variable of the list, from its front.
void write_config_records(cfg_var* front, stream_writer& out, abort_callback& abort);

// Reads records until fewer than 16 bytes remain and hands each payload to the variable of
// that GUID. Unknown GUIDs, bytes a reader leaves, and payloads a reader rejects are skipped;
// a record whose length runs past the data is dropped.
void read_config_records(cfg_var* front, stream_reader& in, abort_callback& abort);
