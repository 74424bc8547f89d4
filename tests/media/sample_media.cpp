#include "sample_media.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <fileref.h>
#include <gpod/itdb.h>
#include <tpropertymap.h>

namespace sample_media {

namespace {

// Little-endian words, as RIFF, Ogg and the iPod files have them.
void put_le(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Big-endian words, as FLAC and MP4 have them.
void put_be(std::string& out, std::uint64_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// 8 kHz mono 16-bit PCM, every sample zero.
std::string wav_frames(std::uint32_t frames)
{
    const std::uint32_t data = frames * 2;
    std::string out = "RIFF";
    put_le(out, 36 + data, 4);
    out += "WAVEfmt ";
    put_le(out, 16, 4);
    put_le(out, 1, 2); // PCM
    put_le(out, 1, 2); // mono
    put_le(out, 8000, 4);
    put_le(out, 16000, 4); // bytes a second
    put_le(out, 2, 2); // bytes a sample frame
    put_le(out, 16, 2);
    out += "data";
    put_le(out, data, 4);
    out.append(data, '\0');
    return out;
}

std::string wav(unsigned seconds)
{
    return wav_frames(seconds * 8000);
}

// MPEG-1 Layer III, 32 kbit/s, 32 kHz, mono, no CRC: 144-byte frames of 1152 samples whose side
// information and main data are all zero, which decodes as silence.
std::string mp3(unsigned seconds)
{
    const unsigned frames = seconds * 32000 / 1152 + 1;
    std::string out;
    for (unsigned i = 0; i < frames; ++i) {
        out += "\xFF\xFB\x18\xC0";
        out.append(140, '\0');
    }
    return out;
}

// Writes bits most significant first (FLAC) or least significant first (Vorbis).
class bit_writer {
public:
    explicit bit_writer(bool lsb_first) : m_lsb_first(lsb_first) {}
    void put(std::uint64_t value, int bits)
    {
        for (int i = 0; i < bits; ++i) {
            const int bit =
                m_lsb_first ? static_cast<int>((value >> i) & 1) : static_cast<int>((value >> (bits - 1 - i)) & 1);
            if (m_used == 0)
                m_bytes += '\0';
            const int shift = m_lsb_first ? m_used : 7 - m_used;
            m_bytes.back() = static_cast<char>(static_cast<unsigned char>(m_bytes.back()) | (bit << shift));
            m_used = (m_used + 1) % 8;
        }
    }
    void put_bytes(const std::string& bytes)
    {
        for (const char c : bytes)
            put(static_cast<unsigned char>(c), 8);
    }
    const std::string& bytes() const noexcept { return m_bytes; }

private:
    bool m_lsb_first;
    std::string m_bytes;
    int m_used = 0;
};

std::uint8_t crc8(const std::string& bytes)
{
    std::uint8_t crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint8_t>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

std::uint16_t crc16(const std::string& bytes)
{
    std::uint16_t crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(c) << 8);
        for (int i = 0; i < 8; ++i)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x8005 : crc << 1);
    }
    return crc;
}

// 8 kHz mono 16-bit FLAC: STREAMINFO, then frames of up to 4096 samples, each one CONSTANT
// subframe of value zero, with their CRCs.
std::string flac(unsigned seconds)
{
    const std::uint64_t samples = seconds * 8000ULL;
    std::string out = "fLaC";
    bit_writer info(false);
    info.put(1, 1); // the last metadata block
    info.put(0, 7); // STREAMINFO
    info.put(34, 24);
    info.put(4096, 16);
    info.put(4096, 16);
    info.put(0, 24); // frame sizes not known
    info.put(0, 24);
    info.put(8000, 20);
    info.put(0, 3); // one channel
    info.put(15, 5); // 16 bits
    info.put(samples, 36);
    info.put(0, 64); // no MD5 signature
    info.put(0, 64);
    out += info.bytes();
    std::uint64_t done = 0;
    for (unsigned frame = 0; done < samples; ++frame) {
        const std::uint64_t block = std::min<std::uint64_t>(4096, samples - done);
        bit_writer header(false);
        header.put(0xFFF8, 16); // sync, fixed block size
        header.put(7, 4); // block size - 1 in 16 bits after the header
        header.put(4, 4); // 8 kHz
        header.put(0, 4); // mono
        header.put(4, 3); // 16 bits a sample
        header.put(0, 1);
        header.put(frame, 8); // frame number, UTF-8 coded: below 128 one byte
        header.put(block - 1, 16);
        std::string bytes = header.bytes();
        bytes += static_cast<char>(crc8(bytes));
        bytes += '\0'; // CONSTANT subframe, no wasted bits
        bytes.append(2, '\0'); // its value
        const std::uint16_t footer = crc16(bytes);
        put_be(bytes, footer, 2);
        out += bytes;
        done += block;
    }
    return out;
}

std::uint32_t ogg_crc(const std::string& bytes)
{
    std::uint32_t crc = 0;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 24;
        for (int i = 0; i < 8; ++i)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

// One Ogg page holding whole packets.
std::string ogg_page(const std::vector<std::string>& packets, std::uint64_t granule, std::uint32_t sequence, int flags)
{
    std::string lacing;
    std::string body;
    for (const std::string& packet : packets) {
        std::size_t left = packet.size();
        while (left >= 255) {
            lacing += static_cast<char>(255);
            left -= 255;
        }
        lacing += static_cast<char>(left);
        body += packet;
    }
    if (lacing.size() > 255)
        throw std::logic_error("too many packets for one Ogg page");
    std::string page = "OggS";
    page += '\0';
    page += static_cast<char>(flags);
    put_le(page, granule, 8);
    put_le(page, 0x7474, 4); // stream serial number
    put_le(page, sequence, 4);
    put_le(page, 0, 4); // the CRC, filled in below
    page += static_cast<char>(lacing.size());
    page += lacing;
    page += body;
    const std::uint32_t crc = ogg_crc(page);
    for (std::size_t i = 0; i < 4; ++i)
        page[22 + i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    return page;
}

constexpr int ogg_first = 2;
constexpr int ogg_last = 4;

// 8 kHz mono Vorbis whose setup holds one codebook, a floor 1 without partitions, an empty
// residue and one short-block mode, and whose audio packets mark the channel unused: silence.
std::string ogg_vorbis(unsigned seconds)
{
    std::string identification = "\x01vorbis";
    put_le(identification, 0, 4);
    identification += '\x01';
    put_le(identification, 8000, 4);
    put_le(identification, 0, 4);
    put_le(identification, 0, 4);
    put_le(identification, 0, 4);
    identification += '\xB8'; // block sizes 256 and 2048
    identification += '\x01';

    std::string comment = "\x03vorbis";
    put_le(comment, 9, 4);
    comment += "tunetrail";
    put_le(comment, 0, 4);
    comment += '\x01';

    bit_writer setup(true);
    setup.put_bytes("\x05vorbis");
    setup.put(0, 8); // one codebook
    setup.put(0x564342, 24);
    setup.put(1, 16); // dimensions
    setup.put(2, 24); // entries
    setup.put(0, 1); // not ordered
    setup.put(0, 1); // not sparse
    setup.put(0, 5); // both entries of length 1
    setup.put(0, 5);
    setup.put(0, 4); // no lookup
    setup.put(0, 6); // one time transform
    setup.put(0, 16);
    setup.put(0, 6); // one floor
    setup.put(1, 16); // of type 1
    setup.put(0, 5); // no partitions
    setup.put(1, 2); // multiplier 2
    setup.put(8, 4); // range bits
    setup.put(0, 6); // one residue
    setup.put(0, 16); // of type 0
    setup.put(0, 24); // begin
    setup.put(0, 24); // end
    setup.put(0, 24); // partition size 1
    setup.put(0, 6); // one classification
    setup.put(0, 8); // classbook 0
    setup.put(0, 3); // no cascade
    setup.put(0, 1);
    setup.put(0, 6); // one mapping
    setup.put(0, 16);
    setup.put(0, 1); // one submap
    setup.put(0, 1); // no coupling
    setup.put(0, 2);
    setup.put(0, 8); // submap: time, floor 0, residue 0
    setup.put(0, 8);
    setup.put(0, 8);
    setup.put(0, 6); // one mode
    setup.put(0, 1); // short blocks
    setup.put(0, 16);
    setup.put(0, 16);
    setup.put(0, 8); // mapping 0
    setup.put(1, 1); // framing

    // Each short block after the first yields 128 samples.
    const std::uint64_t samples = seconds * 8000ULL;
    const std::vector<std::string> audio(samples / 128 + 2, std::string(1, '\0'));
    return ogg_page({identification}, 0, 0, ogg_first) + ogg_page({comment, setup.bytes()}, 0, 1, 0)
        + ogg_page(audio, samples, 2, ogg_last);
}

// Mono Opus: 20 ms CELT frames of silence (the well-known three bytes F8 FF FE).
std::string opus(unsigned seconds)
{
    constexpr std::uint64_t pre_skip = 312;
    std::string head = "OpusHead";
    head += '\x01';
    head += '\x01';
    put_le(head, pre_skip, 2);
    put_le(head, 48000, 4);
    put_le(head, 0, 2);
    head += '\0';
    std::string tags = "OpusTags";
    put_le(tags, 9, 4);
    tags += "tunetrail";
    put_le(tags, 0, 4);
    const std::uint64_t samples = seconds * 48000ULL + pre_skip;
    const std::vector<std::string> audio(samples / 960 + 1, std::string("\xF8\xFF\xFE", 3));
    return ogg_page({head}, 0, 0, ogg_first) + ogg_page({tags}, 0, 1, 0) + ogg_page(audio, samples, 2, ogg_last);
}

std::string box(const char* type, const std::string& payload)
{
    std::string out;
    put_be(out, 8 + payload.size(), 4);
    out += type;
    return out + payload;
}

std::string full_box(const char* type, std::uint32_t flags, const std::string& payload)
{
    std::string head;
    put_be(head, flags, 4); // version 0
    return box(type, head + payload);
}

std::string descriptor(int tag, const std::string& payload)
{
    return std::string(1, static_cast<char>(tag)) + static_cast<char>(payload.size()) + payload;
}

std::string unity_matrix()
{
    std::string out;
    for (const std::uint32_t value : {0x10000u, 0u, 0u, 0u, 0x10000u, 0u, 0u, 0u, 0x40000000u})
        put_be(out, value, 4);
    return out;
}

// 44.1 kHz mono AAC-LC in an MP4 file: ftyp, the samples in mdat, then moov. Every frame is the
// four-byte silent frame (one channel element, no scale factor bands, end).
std::string mp4(unsigned seconds)
{
    const std::uint32_t frames = (seconds * 44100 + 1023) / 1024;
    const std::uint32_t duration = frames * 1024;
    std::string ftyp_payload = "M4A ";
    put_be(ftyp_payload, 0, 4);
    ftyp_payload += "M4A mp42isom";
    const std::string ftyp = box("ftyp", ftyp_payload);
    std::string samples;
    for (std::uint32_t i = 0; i < frames; ++i)
        samples += "\x01\x40\x20\x07";
    const std::string mdat = box("mdat", samples);
    const std::uint32_t first_sample = static_cast<std::uint32_t>(ftyp.size() + 8);

    std::string mvhd;
    put_be(mvhd, 0, 8);
    put_be(mvhd, 44100, 4);
    put_be(mvhd, duration, 4);
    put_be(mvhd, 0x10000, 4);
    put_be(mvhd, 0x100, 2);
    mvhd.append(10, '\0');
    mvhd += unity_matrix();
    mvhd.append(24, '\0');
    put_be(mvhd, 2, 4);

    std::string tkhd;
    put_be(tkhd, 0, 8);
    put_be(tkhd, 1, 4);
    put_be(tkhd, 0, 4);
    put_be(tkhd, duration, 4);
    tkhd.append(8, '\0');
    put_be(tkhd, 0, 4); // layer, alternate group
    put_be(tkhd, 0x100, 2);
    put_be(tkhd, 0, 2);
    tkhd += unity_matrix();
    put_be(tkhd, 0, 8);

    std::string mdhd;
    put_be(mdhd, 0, 8);
    put_be(mdhd, 44100, 4);
    put_be(mdhd, duration, 4);
    put_be(mdhd, 0x55C4, 2); // "und"
    put_be(mdhd, 0, 2);

    std::string hdlr;
    put_be(hdlr, 0, 4);
    hdlr += "soun";
    hdlr.append(12, '\0');
    hdlr += std::string("SoundHandler", 13);

    std::string smhd;
    put_be(smhd, 0, 4);
    std::string dref;
    put_be(dref, 1, 4);
    dref += full_box("url ", 1, "");

    std::string decoder_config;
    decoder_config += '\x40'; // MPEG-4 audio
    decoder_config += '\x15'; // audio stream
    put_be(decoder_config, 0, 3);
    put_be(decoder_config, 0, 4);
    put_be(decoder_config, 0, 4);
    decoder_config += descriptor(5, std::string("\x12\x08", 2)); // AAC LC, 44.1 kHz, mono
    std::string es = std::string("\0\0\0", 3) + descriptor(4, decoder_config) + descriptor(6, "\x02");
    std::string mp4a(6, '\0');
    put_be(mp4a, 1, 2);
    mp4a.append(8, '\0');
    put_be(mp4a, 1, 2); // channels
    put_be(mp4a, 16, 2);
    put_be(mp4a, 0, 4);
    put_be(mp4a, 44100u << 16, 4);
    mp4a += full_box("esds", 0, descriptor(3, es));
    std::string stsd;
    put_be(stsd, 1, 4);
    stsd += box("mp4a", mp4a);
    std::string stts;
    put_be(stts, 1, 4);
    put_be(stts, frames, 4);
    put_be(stts, 1024, 4);
    std::string stsc;
    put_be(stsc, 1, 4);
    put_be(stsc, 1, 4);
    put_be(stsc, frames, 4);
    put_be(stsc, 1, 4);
    std::string stsz;
    put_be(stsz, 4, 4);
    put_be(stsz, frames, 4);
    std::string stco;
    put_be(stco, 1, 4);
    put_be(stco, first_sample, 4);
    const std::string stbl = box("stbl",
        full_box("stsd", 0, stsd) + full_box("stts", 0, stts) + full_box("stsc", 0, stsc) + full_box("stsz", 0, stsz)
            + full_box("stco", 0, stco));
    const std::string minf = box("minf", full_box("smhd", 0, smhd) + box("dinf", full_box("dref", 0, dref)) + stbl);
    const std::string mdia = box("mdia", full_box("mdhd", 0, mdhd) + full_box("hdlr", 0, hdlr) + minf);
    const std::string trak = box("trak", full_box("tkhd", 7, tkhd) + mdia);
    return ftyp + mdat + box("moov", full_box("mvhd", 0, mvhd) + trak);
}

// WavPack 4: one block whose header gives 8 kHz mono 16-bit and the count of samples, then zero
// bytes standing for the coded audio (TagLib reads the header and does not decode), at about
// 32 kbit/s.
std::string wavpack(unsigned seconds)
{
    const std::uint32_t samples = seconds * 8000;
    const std::uint32_t payload = seconds * 4000;
    std::string out = "wvpk";
    put_le(out, 24 + payload, 4); // block size after these eight bytes
    put_le(out, 0x407, 2); // stream version
    put_le(out, 0, 2); // track and index numbers
    put_le(out, samples, 4); // total samples
    put_le(out, 0, 4); // block index
    put_le(out, samples, 4); // samples in this block
    // 2 bytes a sample, mono, initial and final block, sample rate table entry 1 (8000 Hz).
    put_le(out, 0x1 | 0x4 | 0x800 | 0x1000 | (1u << 23), 4);
    put_le(out, 0, 4); // CRC, not checked by TagLib
    out.append(payload, '\0');
    return out;
}

// Musepack SV7: the stream header (frame count, 44.1 kHz) and zero bytes for frames of 1152
// samples each, at about 32 kbit/s.
std::string musepack(unsigned seconds)
{
    const std::uint32_t frames = seconds * 44100 / 1152 + 1;
    std::string out = "MP+";
    out += '\x07'; // stream version 7
    put_le(out, frames, 4);
    put_le(out, 0, 4); // flags: 44.1 kHz, no gains
    out.append(44, '\0');
    out.append(seconds * 4000, '\0');
    return out;
}

struct database_free {
    void operator()(Itdb_iTunesDB* db) const noexcept { itdb_free(db); }
};
using database = std::unique_ptr<Itdb_iTunesDB, database_free>;

[[noreturn]] void gpod_failure(const std::string& step, GError* error)
{
    const std::string message = error && error->message ? error->message : "failed";
    if (error)
        g_error_free(error);
    throw std::runtime_error("libgpod: " + step + ": " + message);
}

// libgpod shifts the times it reads and writes by the zone's offset: in UTC the database holds
// the wall-clock seconds given, as an iPod's own clock wrote them.
class in_utc {
public:
    in_utc()
    {
        if (const char* zone = std::getenv("TZ"))
            m_zone = zone;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    ~in_utc()
    {
        if (m_zone)
            setenv("TZ", m_zone->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    in_utc(const in_utc&) = delete;
    in_utc& operator=(const in_utc&) = delete;

private:
    std::optional<std::string> m_zone;
};

void write_bytes(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    out.close();
    if (!out)
        throw std::runtime_error(path.string() + ": cannot write");
}

} // namespace

std::string silent_audio(audio_format format, unsigned seconds)
{
    seconds = std::max(seconds, 1U);
    switch (format) {
    case audio_format::wav:
        return wav(seconds);
    case audio_format::mp3:
        return mp3(seconds);
    case audio_format::flac:
        return flac(seconds);
    case audio_format::ogg_vorbis:
        return ogg_vorbis(seconds);
    case audio_format::opus:
        return opus(seconds);
    case audio_format::mp4:
        return mp4(seconds);
    case audio_format::wavpack:
        return wavpack(seconds);
    case audio_format::musepack:
        return musepack(seconds);
    }
    throw std::logic_error("no such format");
}

std::string silent_wav_frames(std::uint32_t frames)
{
    return wav_frames(frames);
}

void write_audio(const std::filesystem::path& path, audio_format format, unsigned seconds, const tag_list& tags)
{
    write_audio_bytes(path, silent_audio(format, seconds), tags);
}

void write_audio_bytes(const std::filesystem::path& path, const std::string& bytes, const tag_list& tags)
{
    write_bytes(path, bytes);
    TagLib::FileRef file(path.c_str());
    if (file.isNull() || !file.audioProperties())
        throw std::runtime_error(path.string() + ": TagLib does not take the file made for it");
    TagLib::PropertyMap properties;
    for (const auto& [name, values] : tags) {
        TagLib::StringList list;
        for (const std::string& value : values)
            list.append(TagLib::String(value, TagLib::String::UTF8));
        properties.insert(TagLib::String(name, TagLib::String::UTF8), list);
    }
    const TagLib::PropertyMap refused = file.file()->setProperties(properties);
    if (!refused.isEmpty())
        throw std::runtime_error(path.string() + ": TagLib refused tags: " + refused.toString().to8Bit(true));
    if (!file.save())
        throw std::runtime_error(path.string() + ": TagLib could not save the tags");
}

void make_ipod(const std::filesystem::path& folder, const std::vector<ipod_track>& tracks,
    const std::string& firewire_guid, const std::string& serial)
{
    std::filesystem::create_directories(folder);
    const in_utc utc;
    const std::string mount = folder.string();
    GError* error = nullptr;
    if (!itdb_init_ipod(mount.c_str(), "MA147", "Tunetrail test", &error))
        gpod_failure("init", error);
    database db(itdb_parse(mount.c_str(), &error));
    if (!db)
        gpod_failure("parse", error);
    if (!firewire_guid.empty())
        itdb_device_set_sysinfo(db->device, "FirewireGuid", firewire_guid.c_str());
    if (!serial.empty())
        itdb_device_set_sysinfo(db->device, "pszSerialNumber", serial.c_str());
    if ((!firewire_guid.empty() || !serial.empty()) && !itdb_device_write_sysinfo(db->device, &error))
        gpod_failure("write SysInfo", error);
    for (const ipod_track& track : tracks) {
        Itdb_Track* added = itdb_track_new();
        added->title = g_strdup(track.title.c_str());
        added->artist = g_strdup(track.artist.c_str());
        added->album = g_strdup(track.album.c_str());
        added->track_nr = track.track_number;
        added->cd_nr = track.disc_number;
        added->tracklen = 180000;
        if (track.media_type != 0)
            added->mediatype = track.media_type;
        itdb_track_add(db.get(), added, -1);
        itdb_playlist_add_track(itdb_playlist_mpl(db.get()), added, -1);
    }
    if (!itdb_write(db.get(), &error))
        gpod_failure("write", error);
    if (std::any_of(tracks.begin(), tracks.end(), [](const ipod_track& track) { return track.plays != 0; }))
        write_play_counts(folder, play_counts_of(tracks));
}

std::vector<std::pair<std::uint32_t, std::int64_t>> play_counts_of(const std::vector<ipod_track>& tracks)
{
    std::vector<std::pair<std::uint32_t, std::int64_t>> counts;
    for (const ipod_track& track : tracks)
        counts.push_back({track.plays, track.last_played});
    return counts;
}

void write_play_counts(
    const std::filesystem::path& folder, const std::vector<std::pair<std::uint32_t, std::int64_t>>& entries)
{
    constexpr std::int64_t seconds_1904_to_1970 = 2082844800;
    std::string bytes = "mhdp";
    put_le(bytes, 0x60, 4);
    put_le(bytes, 0x10, 4);
    put_le(bytes, entries.size(), 4);
    bytes.append(0x60 - bytes.size(), '\0');
    for (const auto& [plays, last_played] : entries) {
        put_le(bytes, plays, 4);
        put_le(bytes, plays ? static_cast<std::uint64_t>(last_played + seconds_1904_to_1970) : 0, 4);
        put_le(bytes, 0, 4);
        put_le(bytes, 0, 4);
    }
    write_bytes(folder / "iPod_Control" / "iTunes" / "Play Counts", bytes);
}

namespace {

// The database read (which folds the Play Counts file's plays in, as a syncing program does),
// changed track by track in its order, written, and the Play Counts file gone: a sync.
void resync(const std::filesystem::path& folder, const std::function<void(Itdb_Track&, std::size_t)>& change)
{
    const in_utc utc;
    const std::string mount = folder.string();
    GError* error = nullptr;
    database db(itdb_parse(mount.c_str(), &error));
    if (!db)
        gpod_failure("parse", error);
    std::size_t index = 0;
    for (GList* node = db->tracks; node; node = node->next, ++index)
        change(*static_cast<Itdb_Track*>(node->data), index);
    if (!itdb_write(db.get(), &error))
        gpod_failure("write", error);
    std::filesystem::remove(folder / "iPod_Control" / "iTunes" / "Play Counts.bak");
    std::filesystem::remove(folder / "iPod_Control" / "iTunes" / "Play Counts");
}

} // namespace

void set_play_counts(const std::filesystem::path& folder, const std::vector<std::uint32_t>& counts)
{
    resync(folder, [&](Itdb_Track& track, std::size_t index) {
        if (index < counts.size())
            track.playcount = counts[index];
    });
}

void sync_ipod(const std::filesystem::path& folder, const std::vector<std::pair<std::uint32_t, std::int64_t>>& later)
{
    resync(folder, [&](Itdb_Track& track, std::size_t index) {
        if (index >= later.size())
            return;
        track.playcount += later[index].first;
        if (later[index].first != 0)
            track.time_played = static_cast<time_t>(later[index].second);
    });
}

} // namespace sample_media
