# Included by every page that shows or edits settings: asks the master whether the request's Basic
# credentials are good, and whether a POST came from one of these pages.
proc authorized {} {
    return [master check_credentials [req auth_user] [req auth_pw]]
}

# True when a POST carries the form token of the page it came from, and names no other site as
# its origin.
proc post_allowed {} {
    if {![master form_token_ok [var token]]} {
        return 0
    }
    set origin [req header Origin]
    set host [req header Host]
    if {$origin != "" && ($host == "" || ![string equal -nocase $origin "http://$host"])} {
        return 0
    }
    return 1
}

# The hidden field that carries the form token.
proc token_field {} {
    return "<INPUT TYPE=\"hidden\" NAME=\"token\" VALUE=\"[master form_token]\">\n"
}
