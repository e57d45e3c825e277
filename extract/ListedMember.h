// Reading one member of an archive listed before, at the place the listing found it, without
// walking the archive from its start: what a preview of the member shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "paq/MemberNames.h"
#include "platform/StopRequest.h"

class TMemoryStream;

// Opens archivePath, checks that the entry header at member.entryStart (from ListArchive)
// still names the member with its length, and reads it into bytes (emptied first): a plain
// member's first limit bytes at most, a picture inflated whole through the checks an
// extraction run makes, as it writes it to its .jpg file. Returns whether a plain member was
// cut at the limit (bytes then hold its start only). Errors:
// - the archive no longer holds the member there (changed or cut since it was listed):
//   EReadError "The archive changed since it was listed: member "NAME" is not where it was";
// - a picture that fails to inflate (or to be read): the error an extraction run raises for
//   the same member, with its message, reason and member;
// - stop set (checked between the pieces read): EInterrupted.
// The error's Member() is the member's shown name, as an extraction run sets it.
// sharedRead: the archive is open shared with other readers (see TRunOptions::sharedRead).
bool ReadListedMember(const std::string& archivePath, const TMemberInfo& member, int64_t limit, TMemoryStream& bytes,
                      const TStopFlag* stop = nullptr, bool sharedRead = false);
