// Logging facade. Modules write lines through it; without an installed sink nothing is written.
#pragma once

#include <functional>
#include <string_view>

namespace tarvel::log {

enum class Level { Debug, Info, Warn, Error };

using Sink = std::function<void(Level, std::string_view)>;

// Installs the sink that receives every line (an empty function removes it). Thread-safe.
void set_sink(Sink sink);

// Writes one line at the given level.
void write(Level level, std::string_view line);

inline void info(std::string_view line) { write(Level::Info, line); }
inline void warn(std::string_view line) { write(Level::Warn, line); }
inline void error(std::string_view line) { write(Level::Error, line); }

}  // namespace tarvel::log
