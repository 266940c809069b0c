# The README as installed beside the programs: the sections for those who
# build, test and measure rollfwd from its sources are left out, and the
# programs are named as the PATH finds them.
# Usage: awk -f installed_readme.awk README.md
BEGIN {
  print "<!-- Installed with the rollfwd and retfile programs. The samples named here as samples/"
  print "     are in the samples folder beside this file (/usr/share/doc/rollfwd/samples for the"
  print "     Debian package); the full README, for building and testing the programs from their"
  print "     sources, comes with the sources. -->"
}
/^## / || /^### / {
  heading = $0
  sub(/^#+ /, "", heading)
  level = ($0 ~ /^### /) ? 3 : 2
  if (skipping && level <= skipLevel) skipping = 0
  if (!skipping && (heading == "Set-up and tests" || heading == "Installing" || heading == "Benchmark" ||
                    heading == "Building and testing the Windows programs")) {
    skipping = 1
    skipLevel = level
  }
}
skipping { next }
{
  gsub(/\.\.\/build\/rollfwd/, "rollfwd")
  gsub(/\.\.\/build\/retfile/, "retfile")
  gsub(/build\/rollfwd/, "rollfwd")
  gsub(/build\/retfile/, "retfile")
  print
}
