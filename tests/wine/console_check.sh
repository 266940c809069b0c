#!/usr/bin/env bash
# rollfwd.exe under Wine on a tmux pane of 80 x 25, whose console Wine draws
# on the pane: the screen shows in the console, with the status boxes' line
# drawing; keys typed in the pane answer the key waits unseen, an extended
# key is one key; Ctrl-C at a key wait ends the run with 130; and the
# shell's next line comes below the program's last row.
#   console_check.sh BUILD_FOLDER SOURCE_FOLDER
# Skipped, with its reason, when tmux or Wine cannot run here; fails
# instead when CI is set.
set -u
build=$1
source=$2
check=windows_console_tmux
. "$source/tests/wine/check_support.sh"

command -v tmux >/dev/null 2>&1 || skip "tmux is not installed"
wine_prefix=$build/wineprefix
. "$source/tests/wine/wine_env.sh" || skip "Wine cannot run here"

work=$(mktemp -d "$build/console-check.XXXXXX") || exit 1
# The server's socket stands in a short folder of its own under /tmp: a
# socket's path holds at most 107 bytes, which a checkout deep in a home
# folder passes.
sockets=$(mktemp -d /tmp/rf-console.XXXXXX) || exit 1
socket=$sockets/tmux
cleanup() {
  tmux -S "$socket" kill-server 2>/dev/null
  rm -rf "$work" "$sockets"
}
trap cleanup EXIT
mkdir "$work/1992" "$work/1993"
for name in JONES SMITH; do
  timeout 60 wine "$build/retfile.exe" build "$source/samples/$name.txt" "$work/1992/$name.R92" >/dev/null 2>&1 ||
    skip "retfile.exe cannot build the sample returns under Wine"
done

quoted() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }

# Runs rollfwd.exe with `$1` as its arguments in a new pane, after two
# lines of earlier output; EXIT=<status> follows its end.
start() {
  tmux -S "$socket" kill-server 2>/dev/null
  local program
  program="env WINEPREFIX=$(quoted "$WINEPREFIX") WINEDEBUG=-all WINEDLLOVERRIDES=$(quoted "$WINEDLLOVERRIDES")"
  program="$program wine $(quoted "$build/rollfwd.exe")"
  tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 25 \
    "cd $(quoted "$work") && printf 'earlier 1\\nearlier 2\\n' && $program $1; echo EXIT=\$?; sleep 120"
}

pane() { tmux -S "$socket" capture-pane -p; }

# Waits up to 30 seconds (Wine starts slowly) for a pane line holding `$1`.
waitFor() {
  local i
  for ((i = 0; i < 300; i++)); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "no line with '$1'; the pane shows:"
  pane | sed 's/^/  | /'
  return 1
}

# The 0-based pane row of the first line holding `$1`.
rowOf() { pane | grep -nF -- "$1" | head -1 | cut -d: -f1 | awk '{print $1 - 1}'; }

# A first run: the banner, a key that is never shown, the conversions.
start "-A1992 -C1993"
if waitFor "Press any key"; then
  tmux -S "$socket" send-keys -l "%"
  waitFor "Converting... 1993\\SMITH.R93" && waitFor "EXIT=0"
  pane | grep -qF "%" && fail "the key typed at the banner was shown"
fi

# Again over the returns it wrote: a question in a box for each; Y
# replaces JONES, a cursor key (one key, its codes consumed) skips SMITH.
start "-A1992 -C1993"
if waitFor "Press any key"; then
  tmux -S "$socket" send-keys -l "%"
  if waitFor "A 1993 tax return already exists named: 1993\\JONES.R93"; then
    row=$(rowOf "already exists named")
    pane | sed -n "$row p" | grep -q "^      ┌─*┐$" || fail "the box's top border is not above its title row"
    tmux -S "$socket" send-keys -l "y"
    waitFor "already exists named: 1993\\SMITH.R93" && tmux -S "$socket" send-keys Up
    if waitFor "EXIT=8"; then
      pane | grep -qF "Skipping: 1993\\SMITH.R93" || fail "SMITH was not skipped at a cursor key"
      bottom=$(rowOf "└")
      exit_row=$(rowOf "EXIT=8")
      [ "$exit_row" = $((bottom + 1)) ] || fail "EXIT=8 is on row $exit_row, not below the program's last row $bottom"
    fi
  fi
fi

# Ctrl-C at the banner's key wait ends the run with 130, and the shell
# writes below the banner.
start "-A1992 -C1993"
if waitFor "Press any key"; then
  tmux -S "$socket" send-keys C-c
  if waitFor "EXIT=130"; then
    [ "$(rowOf "EXIT=130")" -gt "$(rowOf "Press any key")" ] || fail "EXIT=130 is not below the banner"
  fi
fi

# In a command prompt (wine cmd) on the pane, as an office runs it: the
# earlier lines and the command typed stay in the pane's scroll-back through
# every scroll of the program's screen, and the prompt comes back below the
# program's last row.
historyOf() { tmux -S "$socket" capture-pane -p -S -500; }
startCmd() {
  tmux -S "$socket" kill-server 2>/dev/null
  tmux -S "$socket" -f /dev/null new-session -d -x 80 -y 25 \
    "cd $(quoted "$work") && env WINEPREFIX=$(quoted "$WINEPREFIX") WINEDEBUG=-all WINEDLLOVERRIDES=$(quoted "$WINEDLLOVERRIDES") wine cmd; sleep 120"
}
mkdir "$work/many92" "$work/many93"
for i in 01 02 03 04 05 06 07 08 09 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30; do
  cp "$work/1992/SMITH.R92" "$work/many92/R$i.R92"
done
cp "$build/rollfwd.exe" "$work/"
# $1 earlier lines, then the run of the returns matching $2.
runInCmd() {
  startCmd
  waitFor ">" || return 1
  # A prompt of its own, so that every command fits on its row.
  tmux -S "$socket" send-keys -l 'prompt $G'
  tmux -S "$socket" send-keys Enter
  tmux -S "$socket" send-keys -l "for /L %i in (1,1,$1) do @echo earlier %i"
  tmux -S "$socket" send-keys Enter
  waitFor "earlier $1" || return 1
  tmux -S "$socket" send-keys -l "rollfwd -Amany92 -Cmany93 -B$2"
  tmux -S "$socket" send-keys Enter
  waitFor "Press any key" || return 1
  tmux -S "$socket" send-keys -l "%"
  return 0
}
# Waits up to 30 seconds for cmd's prompt to come back after the run.
waitForPrompt() {
  local i
  for ((i = 0; i < 300; i++)); do
    historyOf | grep -v '^$' | tail -1 | grep -qx ">" && return 0
    sleep 0.1
  done
  fail "the prompt did not come back; the pane shows:"
  pane | sed 's/^/  | /'
  return 1
}
if runInCmd 10 "*"; then
  if waitFor "Converting... MANY93\\R30.R93" && waitForPrompt; then
    history=$(historyOf)
    for line in "earlier 1" "earlier 10" "rollfwd -Amany92 -Cmany93 -B*" "Converting... MANY93\\R01.R93" \
                "Converting... MANY93\\R15.R93"; do
      echo "$history" | grep -qF -e "$line" || fail "after the run's scrolls, '$line' is gone from the pane's history"
    done
    last=$(echo "$history" | grep -nF "Converting... MANY93\\R30.R93" | cut -d: -f1)
    prompt=$(echo "$history" | grep -nx ">" | tail -1 | cut -d: -f1)
    [ -n "$prompt" ] && [ "$prompt" -gt "$last" ] || fail "the prompt is not below the program's last row"
  fi
fi
rm -f "$work"/many93/*
# The prompt on the window's last row: the command typed there stays.
if runInCmd 40 "R0?"; then
  if waitFor "Converting... MANY93\\R09.R93" && waitForPrompt; then
    history=$(historyOf)
    typed=$(echo "$history" | grep -nF ">rollfwd -Amany92 -Cmany93 -BR0?" | cut -d: -f1)
    earlier=$(echo "$history" | grep -nx "earlier 40" | cut -d: -f1)
    [ -n "$typed" ] && [ -n "$earlier" ] && [ "$typed" -gt "$earlier" ] ||
      fail "the command typed on the last row was written over: $(echo "$history" | tail -12)"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "console check passed"
