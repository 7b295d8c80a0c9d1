#pragma once

#include <sys/stat.h>

#include <string>

// Opening the files a run names, and telling when two names are one file.

// True when `a` and `b` describe the same regular file: same device and same inode. Files on
// two file systems can share an inode number; character devices (/dev/null, a terminal) are
// never the same file for this purpose, since writing one twice loses nothing.
bool same_regular_file(const struct stat& a, const struct stat& b);

// True when `name` exists and is the same regular file as `other`.
bool names_file(const std::string& name, const struct stat& other);

// Opens the input for reading; a failure (or a directory) is fatal with
// "Input file <name> not found\n". Returns the descriptor.
int open_input(const std::string& name);

// The same for the modes that read a whole input, which say why: "-" is standard input
// (descriptor 0, returned as it is); a directory is fatal with "Input file <name> is a
// directory\n", any other failure with "Can't open input file <name>: <reason>\n".
int open_input_saying_why(const std::string& name);

// Creates or truncates `name` for writing; a failure is fatal with `failure_format` filled with
// the name, and with `with_reason` the system's reason put before its final newline
// ("Can't create output file x: Permission denied\n"). Returns the descriptor.
int create_output(const std::string& name, const char* failure_format, bool with_reason = false);

// --all's files, whose names the tool made: creates or truncates `name` for writing without
// following a symbolic link there. Returns the descriptor, or -1 with `refusal` set to the
// line that says why (no newline): "Output file <name> is a symbolic link: not followed", or
// "Can't create output file <name>: <reason>".
int create_output_no_follow(const std::string& name, std::string& refusal);
