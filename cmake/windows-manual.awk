# The manual pages for the Windows ZIP: the same pages as on Linux, with the sections about
# Linux alone (what a save keeps of modes, owners, access lists and links; the terminal;
# the environment; how the file is replaced there; the files beside it, whose lock and fresh
# files behave otherwise on Windows) left out and a note saying so, since a Windows sysop
# can use neither ulimit, setfacl nor chattr. README.txt says how Windows saves. Reads a page's roff source and writes it changed, with the version given as
# -v version=... in its footer, as the Linux build does.
BEGIN {
  split("What a save keeps|TERMINAL|ENVIRONMENT|REPLACING THE FILE|FILES", titles, "|")
  for (i in titles) linux[titles[i]] = 1
}
/^\.TH / && version != "" { sub(/"ordtools [^"]*"/, "\"ordtools " version "\"") }
/^\.S[HS] / {
  level = substr($0, 2, 2)
  title = substr($0, 5)
  gsub(/"/, "", title)
  # A section ends at the next one of its level or above.
  if (dropping && (level == "SH" || droppedLevel == "SS")) dropping = 0
  if (title in linux) {
    dropping = 1
    droppedLevel = level
    print
    print "This section is about the Linux programs and is left out here;"
    print "README.txt says what holds on Windows."
    next
  }
}
dropping { next }
{ print }
/^\.SH DESCRIPTION$/ && !noted {
  noted = 1
  print "This page is shared with the Linux programs. Its sections about Linux alone"
  print "are left out here; where it still names a Linux matter (file modes, owners"
  print "and groups, hard and symbolic links, ulimit, setfacl, chattr, signals), that"
  print "does not apply on Windows."
  print ".PP"
}
