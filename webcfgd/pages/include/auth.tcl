# Included by every page that shows or edits settings: asks the master whether the request's Basic
# credentials are good.
proc authorized {} {
    return [master check_credentials [req auth_user] [req auth_pw]]
}
