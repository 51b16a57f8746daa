// Where scene mode's frames end up when the output is a folder: the rendered folder takes the place of the
// output path, which may only be missing, an empty folder or a folder of earlier frames.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qv::quenzo::animar {

// Checked before any frame is drawn, so that a run that cannot be written ends before the work. The
// message that refuses a video file's path: its folder must exist and take a new file, and the path must not
// be a folder; nothing when it may be written.
std::optional<std::string> refuse_output_file(const std::string& out);
// The message that refuses a folder of frames (made with its missing parents): the folder, else its nearest
// existing parent, must be a folder that takes a new file.
std::optional<std::string> refuse_frame_folder(const std::string& out);

// "f" + five digits + ".png".
bool is_frame_name(const std::string& name);
// The message that refuses `out` as a folder to replace, or nothing when it may be replaced.
std::optional<std::string> refuse_output_folder(const std::string& out);
// Puts the frames of `pasta` at `out` (checked by refuse_output_folder): a rename, else a copy (another file
// system, or a folder that cannot be replaced itself, such as the current one). `pasta` is gone on success
// and kept on failure; the failure's message names where the frames are.
std::optional<std::string> place_frames(const std::filesystem::path& pasta, const std::string& out);

}  // namespace qv::quenzo::animar
