# Master interpreter set-up of the sample pages: the credential check and the list of INI files
# the pages may edit, both read from webcfgd.ini in the server's working directory.

# The configurator's own settings file; pages never name a file of their own choosing.
set settings_file webcfgd.ini

# The INI files a page may show and edit: [Files] label = path in webcfgd.ini.
itcl_class IniFileList {
    constructor {path} {
        set file $path
    }
    method labels {} {
        profile fl $file
        set result [fl keys Files]
        fl close
        return $result
    }
    # The path for a label, or empty when the label is not in the list.
    method path {label} {
        profile fl $file
        set result ""
        foreach key [fl keys Files] {
            if {[string equal -nocase $key $label]} {
                set result [fl read Files $key]
            }
        }
        fl close
        return $result
    }
    protected file ""
}

IniFileList inifiles $settings_file

# Pages served so far, shown on the index page; lives as long as the server.
set pages_served 0

proc count_page {} {
    global pages_served
    incr pages_served
}

# True when user and password match [Access] User and Digest (a cryptpw digest). Without a digest
# nobody is let in: there is no built-in password.
proc check_credentials {user pw} {
    global settings_file
    profile acc $settings_file
    set wanted [acc read Access User ""]
    set digest [acc read Access Digest ""]
    acc close
    if {$wanted == "" || $digest == ""} {
        return 0
    }
    if {![string equal $user $wanted]} {
        return 0
    }
    return [string equal [cryptpw $pw] $digest]
}

# A random word made when the master starts. Every form that changes something carries it and a
# POST without it is refused, so that another site cannot make a signed-in browser post here.
proc make_form_token {} {
    set f [open /dev/urandom rb]
    set bytes [read $f 16]
    close $f
    binary scan $bytes H* hex
    return $hex
}
set form_token [make_form_token]

proc form_token {} {
    global form_token
    return $form_token
}

proc form_token_ok {token} {
    global form_token
    return [string equal $token $form_token]
}
