# A Tk program the dictation tests paste into: Tk names no process on its windows. Prints
# "<pid> <window id>" once shown, then one JSON line per change of its text, as the Qt target does.
# With "--own-clipboard TEXT" it also holds the clipboard with TEXT.
package require Tk
fconfigure stdout -encoding utf-8
wm title . "tavik tk target"
text .field -width 40 -height 8
pack .field
proc escaped {text} {
    return [string map [list "\\" "\\\\" "\"" "\\\"" "\n" "\\n" "\t" "\\t"] $text]
}
proc report {} {
    if {![.field edit modified]} return
    .field edit modified 0
    puts "{\"text\":\"[escaped [.field get 1.0 end-1c]]\"}"
    flush stdout
}
bind .field <<Modified>> report
set owned [lsearch -exact $argv "--own-clipboard"]
if {$owned >= 0} {
    clipboard clear
    clipboard append [lindex $argv [expr {$owned + 1}]]
}
focus .field
tkwait visibility .
update
# The window the window manager manages (Tk's wrapper, not the frame around it): the one with the title.
puts "[pid] [lindex [exec xdotool search --name {^tavik tk target$}] 0]"
flush stdout
