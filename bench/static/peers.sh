# Sourced by the static benches: the configurations of the two peers, so that
# the timed bench and the counting bench measure the same servers.
# peer_configs WORK SITE LIGHTTPD_PORT NGINX_PORT writes WORK/lighttpd.conf
# (one process) and WORK/nginx.conf (one worker, no master), both serving SITE
# on 127.0.0.1 with room for a thousand clients.
peer_configs() {
  local work=$1 site=$2 lport=$3 nport=$4
  mkdir -p "$work/nginx"
  cat > "$work/lighttpd.conf" <<CONF
server.document-root = "$site"
server.port = $lport
server.bind = "127.0.0.1"
server.errorlog = "$work/lighttpd.log"
server.max-fds = 16384
server.max-connections = 4096
mimetype.assign = ( ".bin" => "application/octet-stream" )
CONF
  cat > "$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
worker_rlimit_nofile 16384;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  types { application/octet-stream bin; }
  sendfile on;
  server {
    listen 127.0.0.1:$nport;
    root $site;
  }
}
CONF
}
