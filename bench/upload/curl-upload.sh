#!/usr/bin/env bash
# curl's upload of a movie to a test's recording, the reference the app's save is measured by:
# prints the last status and the seconds curl spent on each request. Nothing but curl runs, and
# each curl is waited for, so that the processor time of the script is curl's.
#   curl-upload.sh multipart|tus TOKEN MOVIE BYTES RECORDING_ADDRESS
#   multipart: the form post to the recording route;
#   tus: as the app sends it, a create and one PATCH of the whole file to the upload's address.
set -euo pipefail
way=$1 token=$2 movie=$3 bytes=$4 address=$5
auth="Authorization: Bearer $token"
case $way in
  multipart)
    curl -sS -o /dev/null -w '%{http_code} %{time_total}\n' -H "$auth" \
      -F "file=@$movie;type=video/quicktime;filename=recording.mov" "$address" ;;
  tus)
    created=$(curl -sS -o /dev/null -D - -w '%{http_code} %{time_total}' --data-binary "" \
      -H "Content-Type:" -H "$auth" -H "Tus-Resumable: 1.0.0" -H "Upload-Length: $bytes" "$address/uploads")
    location=
    while IFS= read -r line; do
      line=${line%$'\r'}
      [[ ${line,,} == location:* ]] && location=${line#*: }
    done <<<"$created"
    status_and_time=${created##*$'\n'}
    sent=$(curl -sS -o /dev/null -w '%{http_code} %{time_total}' -X PATCH -T "$movie" \
      -H "$auth" -H "Tus-Resumable: 1.0.0" -H "Upload-Offset: 0" \
      -H "Content-Type: application/offset+octet-stream" "${address%%/v1/*}$location")
    echo "${sent% *} ${status_and_time#* } ${sent#* }" ;;
  *) echo "curl-upload.sh: no way called $way" >&2; exit 2 ;;
esac
