// oxla_notes_benchmark: reads message-list replies, one JSON reply per line, with the page's
// reader (ParseNoteListReply: parse, check, typed field reads) and prints how many messages
// and bytes of content it read, so that the work cannot be left out.
//   oxla_notes_benchmark <file of replies>
#include <cstdio>
#include <fstream>
#include <string>

#include "notes_logic.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <file of replies, one per line>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    size_t replies = 0;
    size_t notes = 0;
    size_t bytes = 0;
    std::string line;
    while (std::getline(in, line)) {
        const NoteListReply reply = ParseNoteListReply(line);
        replies += reply.accepted ? 1 : 0;
        for (const NoteInfo& note : reply.notes)
            bytes += note.content.size() + note.title.size() + (note.id != 0 ? 1 : 0);
        notes += reply.notes.size();
    }
    std::printf("replies=%zu notes=%zu bytes=%zu\n", replies, notes, bytes);
    return replies > 0 ? 0 : 1;
}
