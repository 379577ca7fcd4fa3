// Keeping a finished recording and recovering one that was cut off.
#include "base/folder.hpp"
#include "rec/wav_repair.hpp"
#include "store/durable.hpp"
#include "store/files.hpp"
#include "store/unsent.hpp"

namespace store {
namespace {

// A repaired recording must hold more than this many data bytes (16 whole
// blocks, about half a second) to be worth keeping.
constexpr std::uint64_t min_kept_data_bytes = 4096;

}  // namespace

std::expected<void, std::string> Unsent::seal_file(ReadFile& from, int folder, std::string_view to) const {
  // Read straight into the sealed file's layout and sealed where it lies:
  // one copy of the recording in memory, however long it is.
  auto framed = from.read_all_framed(nonce_size, tag_size);
  if (!framed) return std::unexpected(framed.error());
  if (auto sealed = seal_in_place(*key_, *framed); !sealed) return sealed;
  return write_synced_at(folder, to, *framed);
}

std::expected<void, std::string> Unsent::keep(const Meta& meta) const {
  // Every file is reached through the folder itself, never through a link.
  base::Fd folder = base::open_folder(dir_);
  if (folder.get() < 0) return std::unexpected(folder_failure());
  auto mix = ReadFile::open_at(folder.get(), files::recording);
  if (!mix) return std::unexpected(mix.error());
  if (auto kept = seal_file(*mix, folder.get(), files::visit_sealed); !kept) return kept;

  // Side tracks go along only when both open and have exactly the mix's
  // length: a pair capped at its own, shorter limit is dropped.
  auto mic = ReadFile::open_at(folder.get(), files::recording_mic);
  auto call = ReadFile::open_at(folder.get(), files::recording_call);
  if (mic && call && mic->size() == mix->size() && call->size() == mix->size()) {
    if (auto kept = seal_file(*mic, folder.get(), files::mic_sealed); !kept) return kept;
    if (auto kept = seal_file(*call, folder.get(), files::call_sealed); !kept) return kept;
  }
  remove_file(files::recording_mic);
  remove_file(files::recording_call);

  if (auto saved = save(meta); !saved) return saved;
  remove_file(files::recording);
  remove_file(files::recording_meta);
  return {};
}

bool Unsent::recover() const {
  // A link in place of a recording is repaired as nothing: it reads as an
  // unreadable recording and only the link itself is ever deleted.
  base::Fd folder = base::open_folder(dir_);
  if (folder.get() < 0) return false;
  auto mic = rec::patch_header(folder.get(), files::recording_mic);
  auto call = rec::patch_header(folder.get(), files::recording_call);
  if (!mic || !call || *mic != *call) {
    remove_file(files::recording_mic);
    remove_file(files::recording_call);
  }

  auto data = rec::patch_header(folder.get(), files::recording);
  bool usable = data && *data >= min_kept_data_bytes;
  if (usable) {
    Meta meta = read_meta(files::recording_meta).value_or(default_meta());
    if (keep(meta)) return true;
  }

  auto remove_plain = [&] {
    for (auto name : {files::recording, files::recording_meta, files::recording_mic, files::recording_call})
      remove_file(name);
  };
  if (usable) {
    // Keeping failed (most likely a full disk). The plain files may be the
    // only copy of the visit: they stay for the next start, unless a
    // complete sealed visit already lies beside them.
    if (exists()) remove_plain();
    return false;
  }
  if (has_sealed(dir_)) {
    remove_plain();
  } else {
    remove();
  }
  return false;
}

}  // namespace store
