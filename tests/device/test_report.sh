#!/bin/sh
# SPDX-License-Identifier: MIT
# varnel-report: the archive holds what it should, no secret of any kind, and reaches a stick that asks for it.
set -eu
. "$(dirname -- "$(readlink -f -- "$0")")/testlib.sh"
enter_namespace "$@"

POINT=/run/usbmnt

# One secret of each kind, each in its place on a panel.
PASSWORD='Web,site-Secret1'
COMMUNITY=communitySecret2
USER_NAME=userSecret3
AUTH_PHRASE='auth phrase Secret4'
PRIV_PHRASE='priv phrase Secret5'
TRAP_COMMUNITY=trapSecret6
SHORT=s7
ENGINE=0x80001f8880aabbccdd

cat >>/usr/local/etc/varnel-browser.ini <<END
[WebSite]
Login=admin
Password="$PASSWORD"
END
mkdir -p /etc/snmp
cat >/etc/snmp/snmpd.conf <<END
rocommunity $COMMUNITY default .1.3
createUser $USER_NAME SHA "$AUTH_PHRASE" AES "$PRIV_PHRASE"
trapsess -v 3 -u $USER_NAME -e $ENGINE -A "$AUTH_PHRASE" 10.0.0.5
proxy -v 2c -c $COMMUNITY 192.168.7.2 .1.3
END
echo "authCommunity log,net $TRAP_COMMUNITY" >/etc/snmp/snmptrapd.conf

# The panel's log as the journal has it.
stand_in /usr/local/bin/journalctl <<END
#!/bin/sh
echo "varnel-browser[1]: Apply new snmp config"
echo "varnel-browser[1]: [ 3 ] = ' \"$SHORT\" '"
echo "varnel-browser[1]: [ 7 ] = ' \"$AUTH_PHRASE\" '"
echo "snmpd[2]: line 3: Error: bad phrase $PRIV_PHRASE"
echo "curl: Authorization: Basic YWRtaW46c2VjcmV0"
echo "2026-03-01 14:05:09.042 - Request 'http://admin:$PASSWORD@192.168.7.2/' failed: x"
echo "varnel-browser[1]: First frame, try to connect to the web server at  \"192.168.7.2\""
END

unpack() {
    rm -rf "$WORK/unpacked"
    mkdir "$WORK/unpacked"
    tar --extract --gzip --file="$1" --directory="$WORK/unpacked"
}

says 0 "wrote $WORK/report.tar.gz" varnel-report "$WORK/report.tar.gz"
unpack "$WORK/report.tar.gz"
all=$WORK/unpacked/report
for part in versions state settings check config units journal kernel network; do
    check "the archive holds $part" test -s "$all/$part"
done
check "the journal's lines are there" grep -q 'First frame' "$all/journal"
check "the settings are there" grep -qx 'Login=admin' "$all/settings"
check "a masked argument keeps its number" grep -q "\[ 7 \] = ' \*\*\* '" "$all/journal"
for secret in "$PASSWORD" "$COMMUNITY" "$USER_NAME" "$AUTH_PHRASE" "$PRIV_PHRASE" "$TRAP_COMMUNITY" "\"$SHORT\"" \
    YWRtaW46c2VjcmV0; do
    check_not "no trace of $secret" grep -rqF -- "$secret" "$all"
done
check_equal "no working files are left" "" "$(ls -d /run/varnel/report /run/varnel/report-secrets 2>/dev/null)"

run 0 "standard output: written" varnel-report -
unpack "$WORK/out"
check "standard output: an archive" test -s "$all/versions"
run 2 "unknown option: refused" varnel-report --all
run 1 "no such directory: refused" varnel-report /nowhere/x.tar.gz

# --- the stick ---

says 1 "no drive is mounted on $POINT" varnel-report --stick
mount -t tmpfs -o ro,size=8M tmpfs "$POINT"
mkdir -p /run/varnel
echo tmpfs >/run/varnel/usbdrive.device # as if usbdrive.sh had mounted it
says 1 "the drive has no empty file varnel-report" varnel-report --stick
check_equal "stick without a request: untouched" "" "$(ls "$POINT")"

request() {
    mount -o remount,rw "$POINT"
    "$@"
    mount -o remount,ro "$POINT"
}
request ln -s /etc/hostname "$POINT/varnel-report"
run 1 "request by a link: refused" varnel-report --stick
request sh -c "rm $POINT/varnel-report; echo text >$POINT/varnel-report"
run 1 "request that is not empty: refused" varnel-report --stick
request sh -c ": >$POINT/varnel-report; truncate -s 7900K $POINT/filler; cat /dev/zero >$POINT/filler 2>/dev/null || :"
says 1 "KiB free" varnel-report --stick
check_equal "full stick: nothing of the report is left" "filler varnel-report" "$(cd "$POINT" && echo *)"
request rm "$POINT/filler"
run 0 "stick with a request: written" varnel-report --stick
check_not "the request is gone" test -e "$POINT/varnel-report"
check "the stick is read-only again" sh -c "findmnt -n -o OPTIONS $POINT | grep -Eq '^ro,'"
unpack "$POINT"/varnel-report-*.tar.gz
check "stick: an archive" test -s "$all/versions"

finish
