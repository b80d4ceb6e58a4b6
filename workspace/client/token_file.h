#pragma once
// The saved login: the last access and refresh tokens, kept in
// ".kestravatoken" in the working directory of the moment, so that the next
// program started there signs in without asking again.
//
// The file is one compact JSON object {"access_token":..,"refresh_token":..}
// with mode 0600. It is never rewritten in place: Save writes a private
// temporary file beside it and renames it over the old one, so a concurrent
// reader (sweeps start many programs in one folder) sees the old or the new
// file whole, and a planted link is replaced, never written through.
#include <string>

namespace KestravaBase {

extern const char* const TokenFilePath;  // ".kestravatoken"

struct SavedTokens {
  std::string access_token;
  std::string refresh_token;
};

class TokenFile {
 public:
  // Writes both tokens. When the file cannot be written, prints "Failed to
  // open token file!" on standard error (standard output may be carrying a
  // results document) and leaves an existing file as it was.
  void Save(const SavedTokens& tokens);

  // Never fails. Empty strings when there is no usable file: missing, empty,
  // over 1 MiB, or not a regular file of this user that only the user can
  // read (a symbolic link, another owner or group/other permissions count as
  // no saved login, so a planted file cannot become a bearer token). Only
  // the user's own file with group/other permissions is reported, in one
  // line on standard error naming the chmod that makes it usable; every
  // other case is silent. Content that is not JSON is taken whole as the
  // access token; in an object a member that is not a string ends the
  // reading there; any other JSON value gives empty strings.
  SavedTokens Load();

  // Deletes the file; failures are ignored.
  void Remove();
};

}  // namespace KestravaBase
