#pragma once

namespace tessaphone {

/// What loading a known speaker does when the database already holds its id (see
/// SpeakerManager::initializeKnownSpeakers): `reset` empties the database first, `merge` merges the
/// new record into the old one, `overwrite` replaces it, `skip` keeps it.
enum class SpeakerInitializationMode { reset, merge, overwrite, skip };

}  // namespace tessaphone
