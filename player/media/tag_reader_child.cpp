// tunetrail-tag-reader: reads audio files with TagLib for the player's music folder scan. The
// player runs several of these as child processes and hands each the files to read on its
// standard input; each file's tracks, or why it has none, goes back on standard output as soon
// as it is read, in the form of media/tag_reader_answer.h. TagLib trusts a file's bytes, so a
// hostile file may crash it or make it loop: that must end this reader, never the player's
// session. It ends when its input does, with _exit, leaving TagLib's static state alone.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

#include "media/media_scan.h"
#include "media/tag_reader_answer.h"

namespace {

void write_all(const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(1, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        // The player is gone or stopped listening: nobody waits for the rest.
        if (wrote <= 0)
            _exit(3);
        done += static_cast<std::size_t>(wrote);
    }
}

} // namespace

int main()
{
    // A reader whose player ends (killed, say, while TagLib loops here) ends with it; one that
    // merely waits for input would end anyway, at the end of its input.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::string answer(tag_reader_answer::magic);
    write_all(answer);
    std::string input;
    std::size_t taken = 0;
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = read(0, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            _exit(4);
        if (got == 0)
            break;
        input.append(buffer, static_cast<std::size_t>(got));
        std::string_view rest = std::string_view(input).substr(taken);
        std::string fault;
        while (const auto file = tag_reader_answer::take_file(rest, fault)) {
            media_scan::read_outcome outcome;
            try {
                outcome = media_scan::read_audio_file(file->path, file->size);
            } catch (const std::exception& e) {
                // Out of memory on a file that claims a huge tag, say: that file is unreadable.
                outcome = {};
                outcome.reason = std::string("cannot read: ") + e.what();
            }
            answer.clear();
            tag_reader_answer::add_outcome(answer, outcome);
            write_all(answer);
        }
        // A request out of form is not the player's: stop without guessing.
        if (!fault.empty())
            _exit(5);
        taken = input.size() - rest.size();
        // Taken requests go, so that the buffer stays small however many files come.
        if (taken == input.size() || taken >= (1U << 16)) {
            input.erase(0, taken);
            taken = 0;
        }
    }
    // Input ended inside a request: the player does not do that.
    _exit(input.size() == taken ? 0 : 5);
}
