#!/usr/bin/env bash
# Checks the include graph of the engine: each top folder is a layer and may include only its
# own headers and those of the layers below it (in the order a run's data flows, which is also
# the order of the libraries), and the sub-folders of one layer include each other without a
# cycle.
#
#   bash scripts/check-include-graph.sh                 # the sources as written
#   bash scripts/check-include-graph.sh --deps DIR      # and what the compiler read in build DIR
#
# The sources are read the way the preprocessor reads them, so that no spelling it accepts slips
# past: every C and C++ file of the layer folders (by its extension) and every file an include
# names (whatever its extension); a byte-order mark; lines ending in CR LF, LF or a bare CR;
# lines continued with a backslash; comments (a block comment is a blank and may span lines, so
# a directive may follow one that closes on a later line, while a '#' after code on the same
# line starts none); string, character and raw string literals, which hide what looks like a
# comment or an include inside them; blanks or comments before and after '#' (or its digraph
# '%:'); include_next, import and a header unit's import; quotes or angle brackets. A header is
# found as the compiler finds it (a quoted name next to the including file first, then from the
# project root, the only include directory of the engine; an absolute name as written) and
# counts where it really lies, symbolic links resolved. The layer folders hold no symbolic link.
# An include the check cannot follow (a macro) fails.
#
# With --deps, the headers every compiled engine source read, as the compiler recorded them in
# the Ninja build tree DIR, are checked as well: that covers whatever the preprocessor made of
# the text, for the configuration built. A source counts in the layer of its folder; a source
# the build generated (a unity source), in the layer whose folder defines its target.
#
# A header elsewhere in the project or in the build tree counts as the layer file it is a copy
# of (the same lines; the lowest layer's, should it copy several). Otherwise one elsewhere in the
# project is in no layer and fails, and one in the build tree fails unless the build is known to
# generate it (listed below with the layer that owns it). Outside the project and the build tree
# lie the system headers.
set -euo pipefail
export LC_ALL=C
here=${0%/*}
[ "$here" != "$0" ] || here=.
cd "$here/.."
root=$(pwd -P)
# The root as the shell reached it, should a link lead there: an absolute include may name either.
logical_root=$(pwd -L)
layers=(common meshcore analysis record artifacts bundle driver)
# What the build generates for the engine, relative to the build tree, and the layer that owns it.
generated="generated/release_identity_values.h=record"
extensions=(c cc cp cpp cxx c++ cppm ccm cxxm c++m ixx mxx mpp h hh hp hpp hxx h++ inl ipp tpp tcc
            txx inc ii i cu cuh m mm)

deps_dir=""
if [ "${1:-}" = "--deps" ]; then
  deps_dir=${2:?"--deps needs a Ninja build directory"}
  if ! [ -f "$deps_dir/build.ninja" ]; then
    echo "--deps: $deps_dir is not a Ninja build directory" >&2
    exit 1
  fi
fi

# a/b/../c -> a/c in awk; "" when the path leaves the project root.
awk_normalise='
    function normalise(path,    parts, n, i, out, depth, stack) {
      n = split(path, parts, "/")
      depth = 0
      for (i = 1; i <= n; i++) {
        if (parts[i] == "" || parts[i] == ".") continue
        if (parts[i] == "..") {
          if (depth == 0) return ""
          depth--
        } else {
          stack[++depth] = parts[i]
        }
      }
      out = ""
      for (i = 1; i <= depth; i++) out = out (i > 1 ? "/" : "") stack[i]
      return out
    }
'

# Prints "object<TAB>source<TAB>header" for every file each compiled engine source read, each
# path as it really lies: from the project root, or absolute outside it. The compiler records a
# path as it opened it: absolute, or relative to the build directory (as when a compiler cache
# rewrites the paths under its base directory). An engine source lies in a layer folder or is
# compiled for a target of one (a unity source).
compiled_includes() {  # dir
  local dir=$1 rel
  rel=$(realpath -m --relative-to="$root" "$dir")
  ninja -C "$dir" -t deps | awk -v layers="${layers[*]}" -v root="$root" -v rel="$rel" '
    '"$awk_normalise"'
    BEGIN { n = split(layers, l, " "); for (i = 1; i <= n; i++) layer[l[i]] = 1 }
    /^[^ ]/ { object = $1; sub(/:$/, "", object); source = ""; first = 1; next }
    /^    / {
      path = substr($0, 5)
      if (first) {
        first = 0
        mine = path
        if (index(mine, root "/") == 1) mine = substr(mine, length(root) + 2)
        else if (mine !~ /^\//) mine = normalise(rel "/" mine)
        top = object; sub(/\/.*/, "", top)
        home = mine; sub(/\/.*/, "", home)
        if ((top in layer) || (home in layer)) source = path
        next
      }
      if (source != "") print object "\t" source "\t" path
    }' >"$scratch/compiled"
  cut -f2,3 "$scratch/compiled" | tr '\t' '\n' | sort -u >"$scratch/paths"
  (cd "$dir" && tr '\n' '\0' <"$scratch/paths" | xargs -0 realpath -m --relative-base="$root" --) |
    paste "$scratch/paths" - >"$scratch/real"
  awk -F'\t' 'NR == FNR { real[$1] = $2; next } { print $1 "\t" real[$2] "\t" real[$3] }' \
    "$scratch/real" "$scratch/compiled"
}

# The whole check but the cycle test, on the listing of the project ("type<TAB>path<TAB>link
# target", from the root) read from stdin. Prints "M<TAB>message" for each fault,
# "E<TAB>folder folder" for each include from one engine folder into another, and last "D<TAB>done".
check() {  # [deps-list build-tree]
  awk -v root="$root" -v logical="$logical_root" -v layers="${layers[*]}" \
      -v exts="${extensions[*]}" -v deps="${1:-}" -v build="${2:-}" -v generated="$generated" '
    '"$awk_normalise"'
    BEGIN {
      FS = "\t"
      RS = "\r\n|\r|\n"
      n = split(layers, l, " ")
      for (i = 1; i <= n; i++) rank[l[i]] = i
      n = split(exts, l, " ")
      for (i = 1; i <= n; i++) ext[l[i]] = 1
      n = split(generated, l, " ")
      for (i = 1; i <= n; i++) if (split(l[i], pair, "=") == 2) owner[pair[1]] = pair[2]
      bom = sprintf("%c%c%c", 239, 187, 191)
    }
    function say(text) { if (!(text in said)) said[text] = ++saidCount }
    function layerOf(path,    top) {
      top = path
      sub(/\/.*/, "", top)
      return (top in rank) ? top : ""
    }
    function dirOf(path) {
      if (path !~ /\//) return "."
      sub(/\/[^\/]*$/, "", path)
      return path
    }
    # Where a path from the project root (or an absolute one) really leads, as the system
    # resolves it: each symbolic link replaced by its target as it is met, ".." taken after.
    # Absolute when it leaves the project; "" when the links loop.
    function resolve(path,    rest, done, comp, next_, hops, k) {
      if (substr(path, 1, 1) == "/") {
        if (index(path "/", logical "/") == 1) path = root substr(path, length(logical) + 1)
        if (index(path "/", root "/") != 1) return normalise(path) == "" ? "/" : "/" normalise(path)
        path = substr(path, length(root) + 2)
      }
      rest = path
      done = ""
      hops = 0
      while (rest != "") {
        k = index(rest, "/")
        if (k) { comp = substr(rest, 1, k - 1); rest = substr(rest, k + 1) }
        else { comp = rest; rest = "" }
        if (comp == "" || comp == ".") continue
        if (comp == "..") {
          if (done == "") return "/" normalise(root "/..") "/" rest
          done = done ~ /\// ? dirOf(done) : ""
          continue
        }
        next_ = done == "" ? comp : done "/" comp
        if (!(next_ in link)) { done = next_; continue }
        if (++hops > 40) return ""
        if (substr(link[next_], 1, 1) == "/") {
          if (index(link[next_] "/", root "/") != 1) return "/" normalise(link[next_] "/" rest)
          done = ""
          rest = substr(link[next_], length(root) + 2) "/" rest
        } else {
          rest = link[next_] "/" rest
        }
      }
      return done
    }
    # The lines of a file, its byte-order mark dropped, into `into`; returns "count length".
    function readLines(path, into,    line, count, total) {
      count = total = 0
      while ((getline line < path) > 0) {
        if (count == 0 && index(line, bom) == 1) line = substr(line, 4)
        into[++count] = line
        total += length(line)
      }
      close(path)
      return count " " total
    }
    # The layer file whose lines the file has, the lowest one should there be several; "".
    function copyOf(path,    mine, theirs, s, f, best, i, n, same) {
      if (path in copyMemo) return copyMemo[path]
      s = readLines(path, mine)
      best = ""
      for (f in shape) {
        if (shape[f] != s || (best != "" && rank[layerOf(f)] >= rank[layerOf(best)])) continue
        split("", theirs)
        n = readLines(f, theirs)
        same = 1
        for (i = 1; i <= n + 0 && same; i++) same = mine[i] == theirs[i]
        if (same) best = f
      }
      return copyMemo[path] = best
    }
    # One use of `header` (a real path) by `from` of layer `fromLayer`, `how` it was used.
    function use(from, fromLayer, header, how, edges,    target, note, copy) {
      note = ""
      if (build != "" && index(header "/", build "/") == 1) {
        if ((copy = copyOf(header)) != "") {
          target = layerOf(copy)
          note = " (a copy of " copy ")"
        } else if (substr(header, length(build) + 2) in owner) {
          target = owner[substr(header, length(build) + 2)]
          note = " (which the build generates for " target ")"
        } else {
          say(from " " how " " header ", which the build generated and no layer owns")
          return
        }
      } else if (substr(header, 1, 1) == "/") {
        return
      } else if ((target = layerOf(header)) == "") {
        if ((copy = copyOf(header)) == "") {
          say(from " " how " " header ", which is in no layer")
          return
        }
        target = layerOf(copy)
        note = " (a copy of " copy ")"
      }
      if (rank[target] > rank[fromLayer]) {
        say(from " " how " " header note " from a higher layer (" fromLayer " must not use " \
            target ")")
      }
      if (edges && note == "" && dirOf(from) != dirOf(header)) {
        edge[dirOf(from) " " dirOf(header)] = 1
      }
    }
    # An include directive of `file` (its text, comments made blanks).
    function report(d,    word, rest, opener, closer, name, here, there, target, top) {
      if (!match(d, /^#[ \t\f\v]*[A-Za-z_][A-Za-z_0-9]*/)) return
      word = substr(d, RSTART, RLENGTH)
      rest = substr(d, RSTART + RLENGTH)
      sub(/^#[ \t\f\v]*/, "", word)
      if (word != "include" && word != "include_next" && word != "import") return
      sub(/^[ \t\f\v]*/, "", rest)
      opener = substr(rest, 1, 1)
      closer = opener == "<" ? ">" : (opener == "\"" ? "\"" : "")
      if (closer == "" || index(substr(rest, 2), closer) == 0) {
        say(file ": an include the check cannot follow: " d)
        return
      }
      name = substr(rest, 2, index(substr(rest, 2), closer) - 1)
      here = opener == "\"" && substr(name, 1, 1) != "/" ? resolve(dirOf(file) "/" name) : ""
      there = resolve(name)
      if (here != "" && (here in known)) target = here
      else if (there in known) target = there
      else {
        # Found nowhere in the project: a system header, unless it names a layer folder (it
        # would not compile then, but the check need not know that).
        target = normalise(name)
        top = target
        sub(/\/.*/, "", top)
        if (name ~ /^\// || !(top in rank)) return
      }
      use(file, layerOf(file), target, "includes", 1)
      if (layerOf(target) != "" && (target in known) && !(target in queued)) {
        queued[target] = 1
        queue[++queued_count] = target
      }
    }
    # One logical line (backslash-newlines joined). The state carried from line to line: inside
    # a block comment, inside a raw string (ended by rawEnd), inside a directive (its text so
    # far, comments made blanks), and whether only blanks and comments precede on the line.
    function lex(L,    n, p, rest, m, c, before, word, k, s, re, closed) {
      n = length(L)
      if (!inBlock && !inRaw) bol = 1
      p = 1
      while (p <= n) {
        rest = substr(L, p)
        if (inBlock) {
          if (!(k = index(rest, "*/"))) break
          p += k + 1
          inBlock = 0
          continue
        }
        if (inRaw) {
          if (!(k = index(rest, rawEnd))) break
          p += k - 1 + length(rawEnd)
          inRaw = 0
          bol = 0
          continue
        }
        if (bol && !indir) {
          if (match(rest, /^[ \t\f\v]+/)) { p += RLENGTH; continue }
          c = substr(rest, 1, 2)
          if (c == "/*") { inBlock = 1; p += 2; continue }
          if (c == "//") break
          bol = 0
          if (c == "%:" || substr(c, 1, 1) == "#") {
            indir = 1
            dtext = "#"
            p += c == "%:" ? 2 : 1
            continue
          }
          # A header unit: import "x.h"; or export import <x.h>;
          if (match(rest, /^(export[ \t\f\v]+)?import[ \t\f\v]*["<]/)) {
            indir = 1
            dtext = "#import "
            p += RLENGTH - 1
            continue
          }
        }
        # The name of the directive; after the include keyword, <...> is one name, whatever it
        # holds.
        if (indir && dtext ~ /^#[ \t\f\v]*$/) {
          if (match(rest, /^[ \t\f\v]+/)) { dtext = dtext " "; p += RLENGTH; continue }
          if (match(rest, /^[A-Za-z_][A-Za-z_0-9]*/)) {
            dtext = dtext substr(rest, 1, RLENGTH)
            p += RLENGTH
            continue
          }
        }
        if (indir && dtext ~ /^#[ \t\f\v]*(include|include_next|import)[ \t\f\v]*$/) {
          if (match(rest, /^[ \t\f\v]+/)) { dtext = dtext " "; p += RLENGTH; continue }
          if (substr(rest, 1, 1) == "<" && (k = index(rest, ">"))) {
            dtext = dtext substr(rest, 1, k)
            p += k
            continue
          }
        }
        if (!(m = match(rest, /["\047\/]/))) {
          if (indir) dtext = dtext rest
          break
        }
        before = substr(rest, 1, m - 1)
        c = substr(rest, m, 1)
        if (indir) dtext = dtext before
        if (c == "/") {
          k = substr(rest, m + 1, 1)
          if (k == "/") break
          if (k == "*") {
            inBlock = 1
            if (indir) dtext = dtext " "
            p += m + 1
          } else {
            if (indir) dtext = dtext c
            p += m
          }
          continue
        }
        # A quote inside a number separates its digits.
        if (c == "\047" && match(before, /[A-Za-z_0-9.]+$/) &&
            substr(before, RSTART) ~ /^\.?[0-9]/) {
          if (indir) dtext = dtext c
          p += m
          continue
        }
        word = match(before, /[A-Za-z_0-9]+$/) ? substr(before, RSTART) : ""
        if (c == "\"" && word ~ /^(u8|u|U|L)?R$/ &&
            match(substr(rest, m + 1), /^[^ ()\\\t\f\v]*\(/) && RLENGTH <= 17) {
          rawEnd = ")" substr(rest, m + 1, RLENGTH - 1) "\""
          inRaw = 1
          if (indir) dtext = dtext "\"\""
          p += m + RLENGTH
          continue
        }
        # An ordinary literal ends at its closing quote (a backslash escapes the next character);
        # unclosed, it runs to the end of the line, as the compiler takes it.
        re = c == "\"" ? "[\\\\\"]" : "[\\\\\047]"
        k = m + 1
        closed = 0
        while (k <= length(rest)) {
          s = substr(rest, k)
          if (!match(s, re)) break
          if (substr(s, RSTART, 1) == c) { k += RSTART; closed = 1; break }
          k += RSTART + 1
        }
        if (!closed) k = length(rest) + 1
        if (indir) dtext = dtext substr(rest, m, k - m)
        p += k - 1
      }
      if (indir && !inBlock) {
        report(dtext)
        indir = inRaw = 0
      }
    }
    function readSource(path,    line, pending, count, total) {
      file = path
      inBlock = inRaw = indir = count = total = 0
      pending = dtext = ""
      while ((getline line < path) > 0) {
        if (count == 0 && index(line, bom) == 1) line = substr(line, 4)
        count++
        total += length(line)
        line = pending line
        pending = ""
        if (match(line, /\\[ \t\f\v]*$/)) { pending = substr(line, 1, RSTART - 1); continue }
        # Nothing to track on a line without a quote, a slash, a hash or an import, unless a
        # comment, a raw string or a directive is open.
        if (inBlock || inRaw || indir || line ~ /["\047\/#%]|(^|[^A-Za-z_0-9])import/) lex(line)
      }
      close(path)
      if (pending != "") lex(pending)
      if (indir) report(dtext)
      shape[path] = count " " total
    }
    # What the compiler read: the layer of each source is the one of its folder or, for one the
    # build generated, that of the folder whose target compiles it; a target of a layer compiles
    # no source of a higher one.
    function readDeps(    line, d, target, from) {
      while ((getline line < deps) > 0) {
        split(line, d, "\t")
        target = layerOf(d[1])
        from = layerOf(d[2])
        if (from == "" && build != "" && index(d[2], build "/") == 1) from = target
        if (from == "") continue
        if (target != "" && rank[target] < rank[from]) {
          say(d[2] " is compiled for a target of " target ", a lower layer")
        }
        if (!((d[2], d[3]) in seen)) {
          seen[d[2], d[3]] = 1
          use(d[2], from, d[3], "read (through its includes)", 0)
        }
      }
      close(deps)
    }
    $1 == "f" { known[$2] = 1 }
    $1 == "l" { link[$2] = $3 }
    END {
      for (f in link) {
        if (layerOf(f) == f) {
          say(f " is a symbolic link; a layer folder must be a folder of the project")
        } else if (layerOf(f) != "") {
          say(f " is a symbolic link; the layer folders hold none")
        }
      }
      for (f in known) {
        k = tolower(f)
        sub(/.*\//, "", k)
        if (layerOf(f) != "" && k ~ /\./ && (sub(/.*\./, "", k) && (k in ext))) {
          queued[f] = 1
          queue[++queued_count] = f
        }
      }
      for (q = 1; q <= queued_count; q++) readSource(queue[q])
      if (deps != "") readDeps()
      # The faults in order, then the graph.
      n = 0
      for (text in said) sorted[++n] = text
      for (i = 2; i <= n; i++) {
        text = sorted[i]
        for (k = i - 1; k >= 1 && sorted[k] > text; k--) sorted[k + 1] = sorted[k]
        sorted[k + 1] = text
      }
      for (i = 1; i <= n; i++) print "M\t" sorted[i]
      for (text in edge) print "E\t" text
      print "D\tdone"
    }'
}

deps_list=""
build=""
if [ -n "$deps_dir" ]; then
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  compiled_includes "$deps_dir" >"$scratch/read"
  if ! [ -s "$scratch/read" ]; then
    echo "--deps: $deps_dir records no compiled engine source (build it first)"
    exit 1
  fi
  deps_list="$scratch/read"
  build=$(realpath -m --relative-base="$root" "$deps_dir")
fi

status=0
edges=""
finished=""
while IFS=$'\t' read -r kind text; do
  case $kind in
    M) echo "$text"; status=1 ;;
    E) edges+="$text"$'\n' ;;
    D) finished=1 ;;
  esac
done < <(find . -path ./.git -prune -o ! -type d -printf '%y\t%P\t%l\n' |
           check "$deps_list" "$build")
if [ -z "$finished" ]; then
  echo "the include check stopped before it read every source"
  exit 1
fi
if [ -n "$edges" ] && ! cycle=$(printf '%s' "$edges" | tsort 2>&1 >/dev/null); then
  echo "include graph between engine folders has a cycle:"
  echo "$cycle"
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "include graph: every folder uses only its own layer and those below (${layers[*]})"
fi
exit "$status"
