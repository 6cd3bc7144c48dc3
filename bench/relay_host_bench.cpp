// Load driver for a relayed session: devices sealing with the session key → the relay process
// (--room-limit 8192) → a host process, against the same devices on a bare WebSocket echo in the
// same run. The row that counts: the host starts the lesson as the product does (`live::launch`
// through the session manager: the forwarder of engine events to the window, the real store
// writer on a file database, the engine's own limits, the host's own greeting asking for 500
// places), 500 devices present and answering, once per run on a fresh relay and host. The second
// rows, with lifted limits: the benchmark's own wiring of the real engine behind the relay host
// connection (supervisor, bridge, writer), the host's greeting asking for 8,192 places, with the
// real store writer and with an instant writer that confirms every answer at once, at 1,000 and
// 4,096 present. Reports ack p50/p99 and their ratios to the echo, a broadcast and a question to
// every device, the host's and the relay's resident memory per device, whether the host lost its
// connection (the event ring lagging or the writer queue full: a lost run), and the floor: the
// joins and one round of answers as bare upserts on the same disk, one transaction each.
// Goal: ack p99 within 3x the echo in every run of the product's row.
// Usage: relay_host_bench [RELAY_EXE|-] [runs=1] [product|floods]   ("product": the product's row only;
// "floods": the class beside one pupil's floods, see run_floods)
//
// Each round's line carries the store's syncs that began within it (`sync_log.hpp`: this program's
// own fdatasync and fsync, which SQLite calls, timed into a log shared with the forked host).
//
// Measured 2026-12-28 22:27-22:33 (bench preset, Release, taskset -c 11-14, load average 12-15), the relay's
// writes to a connection gathered (frames waiting behind the one on the wire held in the kernel until the
// queue is empty) against main's relay just before, alternating, 15 runs each of the product's row:
//   gathered 3.17 3.05 5.44 4.55 4.29 2.90 4.02 4.00 4.07 4.02 2.94 2.44 6.92 3.99 3.77x: median 4.00x, 11 over
//   before   2.62 4.99 4.09 28.25 4.25 3.34 2.92 5.52 3.11 3.14 4.23 4.75 4.71 2.89 4.71x: median 4.23x, 12 over
// Syncs per round alike (gathered 3-11, before 1-15); the host's sleeps a run 7,004-9,005 against 7,195-9,382.
// GOAL MISSED, and the gathering moves the ratio by less than the runs scatter. Why, from a trial relay that
// timed each host-bound frame (one run, load 23-45): in a 500-answer round the relay takes the answers in over
// 8.6-17.5 ms and has written the last 0.1 ms after it queued it; 426-498 of the 500 writes start with others
// waiting (up to 320), a frame waits p50 0.24-2.4 ms, at most 5.0 ms. The relay keeps up with its browsers, so
// the longer spread of a relayed round at the writer does not come from the relay's writes; what of it lies
// in the host's reading, unsealing and handing on of each frame was not measured. The floods beside a class
// of 200 (22:41-22:45, same cores, load 11-25, two runs each, alternating), ack p99 over the bare rounds:
// one 125 KB frame from 40 connections gathered 6.09x (p99 102 ms) and 2.41x (27.5 ms), before 3.09x (43.6 ms)
// and 1.56x (28.9 ms); 7,500 held keep-alive connections 1.01x and 1.22x, before 2.47x and 1.03x; no answer
// missed, the host never lost. Too few runs to tell the large-frame row apart; the 102 ms run did not recur.
//
// Measured 2026-12-28 21:50-21:53 (bench preset, Release, taskset -c 11-14 of a fifteen-core machine
// at load average 116-155 from seven other engineers' builds and tests: no quiet cores to be had),
// five series of 7 runs of the product's row, each followed by 7 runs of the hall's product row
// (participant_server_bench 7 product) on the same cores, ack p99 over the echo's p99 run by run:
//   1 relay 1.91 2.12 3.54 3.67 1.74 4.20 1.51x (3 over); hall 1.86-2.71x, median 2.28x
//   2 relay 15.87 1.53 2.04 2.39 3.54 4.42 3.18x (4 over); hall 1.23-4.99x, median 1.68x
//   3 relay 2.84 2.29 2.57 2.96 3.14 3.76 4.56x (3 over); hall 1.65-4.34x, median 2.56x
//   4 relay 3.55 2.82 3.64 3.42 8.07 3.68 3.71x (6 over); hall 1.99-3.29x, median 2.49x
//   5 relay 2.41 2.70 1.39 3.81 2.25 3.61 3.17x (3 over); hall 1.61-3.73x, median 2.19x
// The relay over 3x in 19 of 35 runs, the hall in 7 of 35: GOAL MISSED. The store's syncs per round:
// relayed 1-15, 6.7 on average (175 rounds); the hall's 2-9, 4.0. Nothing changed on the path: the
// relay writes each frame to the host in a write of its own and waits for it before the next (its
// host-bound queue in relay/service.cpp), where the host's writer holds a batch of frames back so that
// they leave the kernel together; whether that spreads a round's answers over the 45-65 ms seen at the writer was not
// measured.
//
// Measured 2026-12-28 18:28 (bench preset, Release, taskset -c 11-14, load average 27-33 from seven other
// engineers' builds and benchmarks), one run of the product's row and, right after it, one of the hall's
// (participant_server_bench 1 product), each with the store writer logging every batch (a trial, not
// kept): relay 4.62x (ack p99 50.7-69.1 ms a round, p50 40.6-58.8 ms; the echo's p99 11.3-15.5 ms),
// syncs 7/7/6/6/5 (11-34 ms of fdatasync a round); hall 2.21x (ack p99 51.4 ms, p50 37.3 ms; its echo's
// p99 23.2 ms), syncs 6/4/5/4/3. The writer takes both alike: in a relayed round its first answer comes
// alone and is committed at once, then each batch holds what came during the commit before and the
// gathering after it (54, 201, 110, 129 answers; 103, 64, 128, 72, 56, 76), the hall's the same (64,
// 102, 26, 192, 82, 34), the hall's first batch of a round holding 64 where the relay's holds one; a
// relayed round's answers reach the writer over 45-65 ms, the hall's over 26-52 ms. The syncs a round
// follow how long the answers take to arrive, which the path before the writer sets, not how it
// batches; the two products' ack p99 were alike in these runs (51-69 ms against 51 ms), and much of
// the ratio apart is the relay echo's p99 at half the hall echo's. Nothing changed in the writer.
//
// Measured 2026-12-28 15:35-15:37 at the head with the burst gathered (bench preset, Release, taskset
// -c 11-14 of a fifteen-core machine at load average 14-17: not quiet, another engineer's compiler
// ran on core 14 at 99 %), five series of 7 runs of the product's row, each series followed by 7 runs
// of the hall's product row (participant_server_bench 7 product) on the same cores, ack p99 over the
// echo's p99 run by run, and the store's syncs per round (range, mean):
//   1 relay 2.83 3.62 4.09 1.82 2.13 11.09 2.85x (3 over), syncs 2-9, 5.5; hall 3.95 1.39 2.83 1.93
//     2.04 2.90 2.14x (1 over), syncs 1-6, 2.8
//   2 relay 6.36 5.88 1.25 2.77 3.30 2.22 3.80x (4 over), syncs 2-9, 5.3; hall 2.71 1.49 2.41 2.00
//     2.66 1.62 2.90x (none), syncs 2-5, 2.7
//   3 relay 3.80 2.93 3.22 2.97 2.27 2.47 3.40x (3 over), syncs 3-10, 5.7; hall 1.44 2.18 1.85 2.69
//     2.13 1.97 7.43x (1 over), syncs 2-5, 2.7
//   4 relay 3.27 2.40 3.02 3.96 3.06 7.05 4.10x (6 over), syncs 3-9, 5.6; hall 3.48 2.61 4.15 2.40
//     2.96 1.77 7.62x (3 over), syncs 2-7, 2.9
//   5 relay 1.96 2.51 2.35 2.43 2.10 2.58 1.69x (none), syncs 3-9, 5.0; hall 1.24 1.52 2.06 1.61
//     1.58 1.87 1.35x (none), syncs 2-4, 2.4
// The relay over 3x in 16 of 35 runs, the hall in 5 of 35: GOAL MISSED on these cores. A relayed
// round is committed in about twice the hall's syncs still, as it lasts about twice as long (its
// answers pass one link and the bridge one after another; p50 20-40 ms against the hall's 12-30 ms),
// and the gathering ends 5 ms in. Gathering for up to 10 ms instead (15:46-15:50, four series of 7
// each, alternating with the 5 ms above, load average 15-20): 6.4 syncs a round against 7.1, over 3x
// in 18 of 28 runs against 12 of 28 (medians 3.33x and 2.93x): not kept. What the slow runs' rounds
// show: the whole round late (p50 0.8-0.9 of p99), now and then one fdatasync of 40-80 ms in it, or a
// round late with few and fast syncs (the 71.96x run below: 1-2 syncs a round), likely the host's or
// the relay's threads waiting for a core a compiler holds, as perf sched showed before (not traced in
// these runs).
//
// Measured 2026-12-28 15:01-15:05 (bench preset, Release, taskset -c 11-14 on a shared fifteen-core
// machine, load average 14-19 from other engineers' builds and tests, which also ran on those cores),
// the product's row, 14 runs each, alternating, the store writer before and after it gathers a
// burst (a batch that begins within 5 ms of the last commit takes what keeps coming, 250 us at a
// time while each tick brings more, for at most 5 ms): before 2.07 / 2.91 / 71.96x (min / median /
// max), over 3x in 6 of 14, 3-22 syncs per relayed round (9.5 on average); after 1.91 / 2.78 /
// 3.84x, over 3x in 6 of 14, 3-10 syncs per round (5.7). The hall's product row
// (participant_server_bench) on the same cores before it: 3-14 syncs per round. The 71.96x run had
// 1-2 syncs per round: its time went elsewhere. In the full timelines the rounds are late whole
// (p50 0.8-0.9 of p99, 26-42 ms against the echo's 6-9 ms), and a round with one slow fdatasync
// (84 ms in two syncs) is 115 ms where the others of the run take 26-60 ms.
//
// Floods, measured 2026-12-28 (bench preset, Release, no taskset, load average 7-36 from other
// engineers' builds), one run each, ack p99 beside the flood / the bare rounds of the same run:
// before the relay paced each browser's bytes (03:04): keys 110 s ahead 1.03x; one 125 KB frame from
// 40 connections 2,350x with 369 of 1,000 answers never acknowledged and no new phone joining (the
// copies filled the relay's queue to the host, which then dropped every browser's messages). With the
// byte pace (03:27): keys 1.83x, the frame 5.00x, 7,500 held keep-alive connections at the relay's
// share 6.93x; 0-2 answers missed and the 20 new phones' joins 0.39-0.83x the bare join in every row.
// Again at 03:38 beside a build (its bare p99 an outlier at 348 ms): 0.73x, 0.47x, 0.10x. At 04:02
// on a quiet machine (load average 4): bare p99 11.5 ms; keys 1.48x, the frame 2.29x, held 1.54x;
// no answer missed, joins 0.50-0.83x.
//
// Measured 2026-12-28 06:18-06:19 (bench preset, Release, taskset -c 5-8, load average 6-7; the
// cores 11-14 of the runs below were taken by another engineer's fuzzers pinned there), the
// product's row, 7 runs each, the hall network's router idle while it has no device (this change)
// against the same code before it, alternating: before 1.76 / 2.16 / 2.66x and 1.83 / 2.42 / 2.94x
// (ack p99 21.2-33.4 ms, p50 15.0-21.0 ms; the echo's p99 8.0-14.0 ms), after 1.45 / 2.73 / 2.95x and
// 1.76 / 1.96 / 2.50x (ack p99 18.3-34.1 ms, p50 13.8-18.0 ms; echo 8.0-14.6 ms): none over 3x in
// either; the host slept 6,330-7,837 times a run against 7,985-11,431 (its threads' voluntary
// switches: the router no longer wakes for each event). Two more series after it: 1.63 / 2.54 / 2.82x
// and 1.62 / 2.08 / 2.61x. The runs over 3x this round had one cause or both: a core shared with
// other tasks (11-14 beside the fuzzers: 2.77-8.27x in 14 alternating runs, before and after alike),
// and the store's fsync on the shared disk. Every batch of answers is committed with an fdatasync of
// the WAL before its acknowledgements go out; beside other engineers' builds single fdatasyncs took
// 40-480 ms (by perf trace and an LD_PRELOAD timer), and in the traced runs the rounds they fell in
// were shifted whole (p50 as late as p99) by as much: 178 + 117 ms of fdatasync against a round of
// 318 ms (33.5x), 44 + 100 ms against rounds of 117 and 135 ms (8.27x). A trial with
// synchronous=NORMAL (not kept: answers acknowledged before they are on the disk) still had the
// first round shifted whole by 200-800 ms in 5 of 7 runs; the only fsyncs left in a run are then
// the WAL's first checkpoint's (by perf trace), likely that stall, not timed in those runs. A file
// that grows with each commit, as a fresh lesson's WAL does until its first checkpoint, had five
// times as many fdatasyncs over 20 ms as one overwritten in place (33 against 7 in 60 s, a scratch
// loop on the same disk). At 06:25 (taskset -c 7-10, load average 8, the disk busy), 7 runs at the
// head: 2.36 / 3.22 / 14.09x, OVER in 4: three with a fdatasync of 72-149 ms inside the round that
// was late (rounds of 121-204 ms, each shifted whole), the fourth 3.22x with none (rounds of 19-31
// ms against the echo's p99 of 9.5 ms); slow fdatasyncs during the joins left a run at 2.47x.
//
// Measured 2026-12-28 03:58-04:01 at the head after this round's landings (main's newer commits
// among them; load average 4-10), the product's row, 7 runs: ack p99 27.3-87.4 ms against the echo's
// 13.6-17.4 ms = 1.74 / 2.02 / 5.02x (min / median / max), OVER in 1 of 7: again the first run of the
// series (p50 2.78x), the others 1.74-2.27x; no answer lost. Three runs just before: 1.85 / 2.68 /
// 2.91x. In three of the four series of this round the first run was the worst; the relay and the
// host are fresh in every run, the driver is one process for all of them (not examined further).
//
// Measured 2026-12-28 03:10-03:34 (bench preset, Release, taskset -c 11-14; load average 7-25: other
// engineers' compilers ran on the same four cores throughout, 80 % of their samples by perf), the
// product's row, 7 runs each. With the phones joining without capabilities (as before): 2.64 / 5.59 /
// 23.95x, OVER in 5 of 7, and 0-5 answers of each run never acknowledged: such a phone's stamped
// nonce was judged as an older page's random one, by its time in milliseconds and 16 random bits,
// so two of the hundreds sealed in one millisecond were taken for copies (since the host judges
// older pages by their marks alone). With the phones announcing what today's page announces
// ("nonce_time" among it): no answer lost in 9 runs; 1.55 / 2.56 / 24.47x, OVER in 2 of 7 (the
// first run: p50 28.8x, 343 ms against the echo's 11.9 ms; then 7.37x), and 1.30x and 2.17x in two
// runs under perf. Where the time goes (perf sched over one run, cores 11-14, 62 s): the three
// processes ran 1.9 s of CPU while other tasks ran 249.6 s on those cores (cc1plus 243.6 s); the
// cores were never idle. Per wake-up the delay before a thread ran again was p50 7-8 us, p99 3.4 ms
// (driver), 4.5 ms (relay), 4.2 ms (host), at most 13 ms; the host woke 12,206 times in the run (about
// four times per answer or join, on its pool threads, link, bridge, writer and engine), the relay
// 4,615 times, the driver 2,302. The CPU profile (cpu-clock, 1,999 Hz) is flat as before: about half
// of the three processes' samples in the kernel (socket calls, wake-ups: _raw_spin_unlock_irqrestore
// leads), then the allocator, JSON values and SQLite. An acknowledgement passes about ten such
// hand-overs between threads of three processes where the echo passes one or two, so on cores shared
// with compilers its p99 takes several run-queue waits of a few milliseconds each.
//
// Measured 2026-12-28 00:31-00:35 (bench preset, Release, taskset -c 6-9 of a fifteen-core machine
// at load average 20-30 from six other engineers' builds and tests), the product's row, 7 runs: ack
// p99 23.9-43.3 ms against the echo's 8.6-18.5 ms = 2.11 / 2.80 / 4.10x (min / median / max): OVER
// in 3 of 7; p50 3.39-4.35x. A first run just before it: 16.4x (p99 209 ms, p50 2.56x). Under
// perf (three more runs beside other benchmarks): 1.19x, 21.3x and 25.3x. The host's CPU profile
// (perf, cpu-clock, 1,999 Hz) is flat: no function above 1.2% of the samples; JSON values built,
// written and destroyed, the allocator, SQLite's statements and the socket writes lead, and no
// thread of the host is saturated. The driver's own thread, which seals and opens for all 500
// devices, is the busiest thread of the three processes. The tail follows the machine's load.
//
// Measured 2026-12-19 21:02-21:12 (bench preset, Release, taskset -c 2-5 of a thirteen-core
// machine, load average 1-3), the relay link's bridge and sealing writer moved off the socket's
// thread onto a thread of their own (the socket's reads and writes stay on the link's thread),
// 28 runs alternating with the earlier host (one thread for all three): ack p99 as ratios to the
// echo, real store writer, min / median / max, earlier -> this one: 1,000 present, 500 answering
// 1.79 / 2.59 / 4.07x -> 0.84 / 2.07 / 3.06x; 1,000 answering 1.60 / 2.30 / 3.03x -> 1.54 / 2.08 /
// 2.67x; 4,096 present, 500 answering 1.69 / 2.77 / 4.78x -> 1.07 / 2.38 / 4.23x; 1,000 answering
// 1.76 / 2.27 / 3.63x -> 1.45 / 2.02 / 4.20x: above 3x in 21 of 112 cases -> 6 of 112 (4,096/500
// in 10 of 28 -> 3 of 28). The instant writer in the same runs: medians 2.12-2.36x -> 1.82-2.08x,
// 9 of 112 above 3x in both. Perf of the earlier host over a run: its one thread spent about a
// third of its time in the socket's writes (Beast's write path, sendmsg, uncorking), a tenth
// each in opening small batches in place and in sealing; the rest in the bridge. Tried and left
// out: the writer sealing its next batch while the one before is being written (no gain beyond
// the noise over the split alone; 10 more alternating runs at load 4-6, 21:57: 4,096/500 above 3x
// in 4 of 10 runs of the split alone and 2 of 10 with the overlap, medians 2.56x and 2.61x).
// Floor: 500 answers 3.9-7.4 ms, 1,000 answers 7.9-14.0 ms, 4,096 joins 16.6-28.3 ms. Where a round's
// time goes now (perf over the five relayed rounds of 4,096/500, 149 ms, 22:02): no thread is saturated
// (this driver 50% of the span, the relay's loop holding the host 46%, the host's busiest thread 35%;
// the four cores 74% busy), and per-round p99 is 11-31 ms against the echo's 5-12 ms with no round
// always the slow one: what is left is the hand-overs of each answer between a dozen threads of three
// processes on four cores.
//
// Measured 2026-12-19 18:29 (bench preset, Release, at a0b9615: join rows beside the answers in
// one batch, a device's row found by an index on session and client id, the writer's statements
// prepared once; taskset -c 10-13 of a fifteen-core machine, load average 12-19 from other
// helpers' builds and tests), three runs, ack p99 as ratios to the echo (min / median / max), real
// store writer: 1,000 present, 500 answering 2.22 / 2.65 / 3.35x (32.1-47.3 ms); 1,000 answering
// 1.71 / 3.95 / 8.74x (53.6-150.7 ms); 4,096 present, 500 answering 3.70 / 3.75 / 4.60x
// (35.7-44.0 ms); 1,000 answering 1.88 / 2.19 / 4.31x (47.8-88.1 ms): GOAL MISSED, 7 of 12 runs
// over 3x. The instant writer in the same runs: 1.14-5.65x, medians 2.46-4.06x, 5 of 12 over:
// on this loaded machine the relayed path misses the goal without any store, and the real
// writer's acknowledgements take about as long as the instant writer's (35.7-44.0 against
// 29.1-56.8 ms at 4,096/500). Floor: 500 answers 3.9-7.0 ms, 1,000 answers 7.7-14.6 ms, 4,096
// joins 16.1-26.8 ms. Broadcast 0.92-1.86x, question_open to each 1.64-2.97x the echo broadcast.
// Host RSS 8.6-9.2 KiB, relay 19.2-19.5 KiB per device; the connection never lost. Three runs just
// before (same code, load average 22-31): real 1.46-5.74x (medians 2.81-3.54x), instant 1.27-3.80x.
// Before these changes (the issue's runs): 2.95-4.78x steady, 32-39x at 4,096/500.
//
// Measured 2026-12-19 16:52 (bench preset, Release, at aed326e after today's relay and server
// changes; taskset -c 8-11 of a fifteen-core machine, load average 5-15 from other helpers' builds),
// three runs, ack p99 as ratios to the echo (min / median / max): 1,000 present, 500 answering
// 1.64 / 2.21 / 2.36x; 1,000 answering 2.22 / 2.24 / 2.62x; 4,096 present, 500 answering 1.74 /
// 2.52 / 2.65x; 1,000 answering 1.85 / 2.16 / 3.87x (33.9-60.3 ms; above 3x in one run): 11 of 12
// within 3x. question_open to each of 4,096 1.14 / 1.15 / 2.09x the echo broadcast; host 7.6-8.2 KiB
// and relay 19.1-19.4 KiB per device; the host's connection never lost.
//
// Measured 2026-12-19 11:09-11:40 (ci build, Release -O2, taskset -c 2-7 of a fifteen-core machine
// with other tenants, load average 0.8-2.2), code unchanged, 30 runs alternating with two trials:
// ack p99 as ratios to the echo, 1,000 present, 500 answering 1.03-3.83x (median 2.2x), above 3x
// in one; 1,000 answering 1.38-4.29x (median 2.0x), in four; 4,096 present, 500 answering
// 1.72-5.71x (median 2.6x), in seven; 1,000 answering 1.43-3.03x (median 2.0x), in one: 107 of
// 120 within 3x. One run alone at 11:35: 2.15x (19.5 ms), 1.57x (29.3 ms), 2.04x (17.8 ms) and
// 1.55x (31.9 ms); question_open to each of 4,096 1.24x the echo broadcast; host 7.2 KiB and
// relay 19.2 KiB per device. Tried and left out: a costly snapshot that gives way when a command
// arrives while it is built (per-snapshot timing: it then comes at its longest wait amid a round
// instead of at a pause between two, the engine is held as long, and giving way took up to 7.7 ms;
// 4,096/500 above 3x in five of 15 against two of 15), and the devices announcing the
// capabilities of today's participant client, so that the cockpit's list of older clients stays
// empty (listing all 4,096 is about a quarter of this room's snapshot by perf; no change beyond
// the noise: four of 15 against five of 15). The 1,000-present cases, whose
// snapshot takes 1-2 ms, miss the goal now and then too: what is left is a disturbed round on a
// shared machine, on a path with one process hop more than the echo (its typical ratio 2-2.6x).
//
// Measured 2026-12-19 08:33-09:25 (ci build, Release -O2, taskset -c 2-7 of a fifteen-core machine,
// load average 0.2-3.2 from other tenants), with the host's writer holding each batch of frames in
// the kernel (TCP_CORK) until the batch is written, so a burst's acknowledgements reach the relay
// in a few segments instead of one segment, one loopback delivery and one wake-up of a relay loop
// a frame. Perf of the host before it: its link thread (socket, bridge, writer) busy for 13-15 ms
// of a 15-18 ms round of 500 answers at 4,096 present, a fifth of it in sendmsg and the loopback
// delivery under it. Ack p99 as ratios to the echo, the four cases in every run: in two batches
// with the earlier host and this one alternating run by run (15 runs of the earlier host in each,
// 15 and 30 of this one) and in runs of one alone (20 of the earlier host; 12, 20 and 20 of this
// one), the earlier host had 28 of 200 cases above 3x (4,096/500 in 21 of 50 runs), this one 30
// of 388 (4,096/500 in 17 of 97). Medians in the alternating runs, earlier host -> this one:
// 1,000 answering of 1,000 present 1.98-2.03x -> 1.50-1.66x; 4,096/500 2.54-2.87x -> 2.24-2.59x.
// One run at 09:24: 1,000 present, 500 answering 2.11x (25.2 ms); 1,000 answering 2.13x (49.3
// ms); 4,096 present, 500 answering 1.74x (24.3 ms); 1,000 answering 2.14x (41.2 ms). Tried and
// left out: the relay holding its writes to the host the same way while frames wait in its queue
// (4,096/500 above 3x in 5 of 15 alternating runs against 1 of 15: the host then gets a burst in
// lumps and starts on it later). What is left at 4,096/500: a round now and then shifted whole by
// 10-20 ms, the cockpit snapshot of 4,096 persons built on the runtime's threads at its
// start (perf). Host 6.9-7.7 KiB per device, relay 19.1-19.2 KiB; question_open to each of 4,096
// 0.85-2.18x the echo broadcast; no connection lost.
//
// Measured 2026-12-19 06:05-06:57 (ci build, Release -O2, taskset -c 2-7 of a fifteen-core machine
// with a noisy neighbour: a Python loop of 10 million steps 0.43-0.55 s), ack p99 as ratios to the
// echo. The code of the last stop, quiet, 26 runs: 1,000 present, 500 answering 0.90-3.29x
// (12.8-47.3 ms); 1,000 answering 1.30-3.18x; 4,096 present, 500 answering 1.87-4.55x (12.9-49.8
// ms), above 3x in six; 1,000 answering 1.27-2.91x: 96 of 104 within 3x. With the lecture hall's
// snapshot counting in slices (no change on this path: two items), beside a two-core test run, 20
// runs: 0.95-2.92x, 1.33-2.87x, 1.03-5.68x (above 3x in five) and 1.47-3.36x (in two): 73 of 80.
// Snapshots held back for a whole run (a trial, not kept), 20 runs: 4,096/500 1.54-4.21x, above 3x
// in three, so the relayed room's snapshot (6-10 ms of CPU at 4,096 persons, engine and helpers) is
// a small part of the tail. Per round, a burst of 500 at 4,096 present has its median ack at 10-12
// ms and its last at 13-18 ms against the echo's p50 5-6 ms and p99 7-11 ms: the relayed path is a
// queue whose slowest stage, by the last stop's samples, is this driver's own sending to the
// relay's sleeping loops. Tried and left out: the relay's loops and the host's link thread polling
// for 200 us before they sleep (every case slower: the spinning threads take the six cores the
// driver and the echo need), the link thread alone polling (12 runs in a noisy hour, no gain seen).
// Host 7.2-9.5 KiB per device, relay 19.1-19.2 KiB; question_open to each of 4,096 1.09-1.99x the
// echo broadcast; no connection lost.
//
// Measured 2026-12-18 07:54 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine whose
// single thread runs about five times faster than the one of the runs below, a two-core test run
// on cores 0-1), the relay link's socket, bridge and writer on one thread of their own and the
// bridge waiting for its writer during a message to each of 4,096 devices, eight runs: ack p99 as
// ratios to the echo, 1,000 present, 500 answering 1.60-3.31x (17.0-21.7 ms); 1,000 answering
// 1.96-3.47x (23.9-38.4 ms); 4,096 present, 500 answering 1.91-3.93x (16.6-22.3 ms, the echo's
// own p99 5.1-11.7 ms); 1,000 answering 1.62-3.30x (25.9-35.7 ms): 24 of 32 within 3x. The same
// machine an hour before, with the three on strands of the runtime's four-thread pool, quiet, four
// runs (one under perf): 4.15-8.19x in every case (ack p99 20-73 ms; the echo's p99 4.6-12.2 ms).
// Every hand-over between the socket, the bridge and the writer could wake another pool thread;
// the host was idle for most of a burst (perf: 86% of the six cores idle) while each answer waited
// for wake-ups. With the link on its own thread, a message to each of 4,096 devices filled the
// writer's queue of 4,096 in five of thirteen runs (the bridge forwards faster than the writer seals
// and writes on the same thread) and the host gave up its connection; the bridge now waits from
// half the queue until the writer has taken it down to a quarter. What is left of the tail: the
// driver's own sending (each of its writes wakes one of the relay's six loops, about 18 us a
// frame against the echo's loop that stays busy) and the link thread itself, busy for most of a
// burst. Tried and left out: the writer's sealing back on a pool strand, the engine on its own
// thread or on the link's, a read-ahead buffer below the host's WebSocket, two or three relay
// loops instead of six (no change beyond the noise). Host 6.3-7.2 KiB per device, relay 19.2-19.6
// KiB; question_open to each of 4,096 1.42-2.03x the echo broadcast (60-86 ms); no connection lost.
//
// Measured 2026-12-18 03:37-04:49 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine,
// quiet or beside test runs on the other cores), every program (this one, its host child and the
// relay) allocating through mimalloc, 23 runs: ack p99 as ratios to the echo, 4,096 present, 500
// answering 1.53-4.42x (20.1-36.6 ms), above 3x in three (3.18x and 3.59x beside a two-core test
// run, 4.42x beside two test runs); 1,000 answering 1.43-2.92x; 1,000 present, 500 answering
// 1.26-3.17x; 1,000 answering 1.49-3.11x (3.17x and 3.11x in the run beside two test runs, 3.06x
// beside one). The echo got faster too (its p99 at 4,096/500 8.3-15.6 ms, 9.9-20.0 ms in four runs
// with glibc's malloc the same hour). The cockpit snapshot of the 4,096 persons takes 4.7-7.8 ms
// (12.8 ms with glibc's malloc). With snapshots held back for the whole run (a trial, not kept)
// 4,096/500 was 2.26-3.04x in six runs beside a two-core test run, against 1.53-3.59x with them in
// the six before: the snapshot no longer decides the tail; the relay's hop and the host's opening
// and sealing do. Host 6.1-7.3 KiB per device, relay 19.1-19.6 KiB (17.7 with glibc's malloc);
// question_open to each of 4,096 2.00-3.22x the echo broadcast (4.86x beside two test runs). No
// connection lost.
//
// Measured 2026-12-18 01:45-01:55 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine,
// a two-core test run on cores 0-1), a costly snapshot amid a burst without a pause waiting twenty
// times its cost (here 260-360 ms) instead of one forwarding period, six runs: ack p99 as ratios to
// the echo, 1,000 present, 500 answering 1.45-2.46x (19.6-27.2 ms); 1,000 answering 1.53-2.31x
// (41.1-49.8 ms); 4,096 present, 500 answering 1.57-3.18x (19.5-30.2 ms; 3.18x in one run);
// 1,000 answering 1.45-1.93x (37.2-55.5 ms). Six runs before it, same hour: 4,096/500
// 1.64-2.95x. Per-round figures beside the engine's own timing of each snapshot (a trial, not
// kept) show what is left: the snapshot of 4,096 persons holds the engine 10-16 ms (wall) and is
// built when its queue has been empty for 5 ms, which here is the pause between two rounds, so
// the next round's answers wait behind it (that round's median ack 28.9 ms against 11-15 ms).
// Tried and left out: finishing the participant rows on the blocking pool (the rest still took
// 4-8 ms on the engine's thread; no change beyond the noise), freeing snapshots there (as before,
// no change), a longer pause before a burst counts as over (no change beyond the noise). From
// 02:00 the machine ran two to four times slower throughout (echo p99 up to 50 ms, the same loop
// in Python 2.9 s); no figure of that hour is kept.
//
// Measured 2026-12-17 22:20-22:26 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine,
// quiet), a costly snapshot built once a burst of answers pauses (the queue empty for 5 ms) or a
// forwarding period after the change it shows, and joins sharing the revealed charts, five runs:
// ack p99 as ratios to the echo, 1,000 present, 500 answering 1.72-2.98x (27.5-50.4 ms); 1,000
// answering 1.45-2.72x (48.5-118.8 ms); 4,096 present, 500 answering 1.95-3.30x (29.0-68.2 ms);
// 1,000 answering 1.71-2.61x (50.2-103.3 ms): 18 of 20 within 3x, both misses 4,096/500 (3.30x,
// 3.27x). Before the change, same hour, four runs: 4,096/500 2.65-3.27x. The tail is the snapshot
// of 4,096 persons (11-22 ms on the engine's thread, per the engine's own timing in a trial): five
// rounds sent back to back leave the queue no pause, so when they last longer than 150 ms the
// snapshot is built inside one of them; with no snapshot at all (a trial) 4,096/500 was 1.12x and
// 2.15x. Host 6.9 KiB per device, relay 17.7 KiB; broadcast to 4,096 1.05-1.24x the echo,
// question_open to each 2.18-2.90x. No connection lost.
//
// Measured 2026-12-17 19:44 (ci build, Release -O2, taskset -c 2-7 of a sixteen-core machine, a
// two-core run of the whole suite on cores 0-1), unchanged code, four runs: ack p99 as ratios to
// the echo, 1,000 present, 500 answering 1.33-2.22x (ack p99 28.1-32.5 ms); 1,000 answering
// 1.74-2.57x (52-80 ms); 4,096 present, 500 answering 2.16-3.01x (30-57 ms); 1,000 answering
// 2.10-2.59x (58-70 ms); p50 1.45-2.45x: 15 of 16 cases within 3x, the miss at 3.01x. Host
// 6.2-6.6 KiB per device, relay 17.6-17.7 KiB; broadcast to 4,096 0.98-1.30x the echo, question_open
// to each 2.40-3.87x (197-306 ms; above 3x in two runs). No connection lost. Earlier the same hour,
// with busy loops or the window checks on the other cores: 1.33-9.32x, the misses spread over every
// case: on a shared machine the ratios follow its load more than the code.
//
// Measured 2026-12-17 16:55-17:25 (ci build, Release -O2, taskset -c 2-7; a two-core run of the
// whole suite on the other two cores throughout), with the relay on one event loop per usable core
// and a big room's cockpit snapshot built side by side, five runs: ack p99 as ratios to the echo,
// 1,000 present, 500 answering 1.60-3.60x (ack p99 21.5-37.0 ms); 1,000 answering 2.18-2.85x
// (41-55 ms); 4,096 present, 500 answering 2.33-4.18x (21.8-48.8 ms); 1,000 answering 2.39-3.36x
// (47-67 ms); p50 1.71-3.00x. 16 of 20 cases within 3x, all four in two of the five runs. Two of
// the four misses come with the echo's own p99 at 6.6-6.8 ms (10.8-24.7 ms elsewhere) while the ack
// p99 stayed at 24-29 ms; the other two are slower bursts (ack p99 47.5 and 48.8 ms). Before the snapshot change, the
// same hour: holding every snapshot back took 4,096/500 from 42.6 to 26.7 ms, so the snapshot built inside a burst was
// that case's tail; built side by side it holds the engine less than half as long (participant rows in slices;
// collecting and sorting them stays on the engine's thread). Host 6.1-7.2 KiB per device, relay 17.7 KiB; question_open
// to each of 4,096 1.98-2.77x the echo broadcast. No connection lost. With the single-threaded relay (same hour, one of
// two runs) the host lost its connection once, its writer queue full while question_open went to 4,096 devices (4,095
// got it).
//
// Measured 2026-12-17 13:46 (ci build, Release -O2, taskset -c 2-7, quiet machine), after the
// event broadcast stopped keeping values every receiver had read: the host's ring had kept each
// cockpit snapshot of the join wave (230 at 1,000 persons) until a later burst overwrote its slot,
// freeing it under the ring's lock, which stalled the second round of 1,000 answering by 100-200 ms
// (per-round figures and timestamps at the relay, the host's reads and writes and each engine
// command: the engine served two answers a millisecond while freeing snapshots). Two runs, ack p99
// as ratios to the echo: 1,000 present, 500 answering 1.43x and 3.47x; 1,000 answering 3.01x and
// 2.25x; 4,096 present, 500 answering 3.98x and 1.86x; 1,000 answering 2.08x and 2.87x (p50
// 1.84-3.11x): the 3x goal met in five of eight. Ack p99 19-42 ms in every case (30-147 ms this
// morning); the ratios swing with the echo's own p99 (6.5-18 ms). Host 5.0-5.6 KiB per device
// (19.5-27.4 before: most of it was old snapshots), relay 18.1 KiB; question_open to each of 4,096
// 2.23-2.67x the echo broadcast. Tried and left out: freeing snapshots on the blocking pool (no
// change: its threads then contend for the engine's malloc arena), another allocator (mimalloc,
// preloaded: no change here, the engine alone slower).
//
// Measured 2026-12-17 11:44 (ci build, Release -O2, taskset -c 2-7, a test run on the other two
// cores), with everything below and the host's relay connection and the participant server's
// connections sending small frames at once (TCP_NODELAY), two runs: ack p50/p99 as ratios to the
// echo, 1,000 present, 500 answering 2.39/2.51x and 1.72/2.33x; 1,000 answering 1.69/3.38x and
// 2.22/6.73x; 4,096 present, 500 answering 1.60/3.20x and 2.27/3.82x; 1,000 answering 2.02/2.79x and
// 2.09/2.24x: the 3x goal met in four of eight (one of eight before this stop, on this machine none
// of four in the run just before). Ack p99 30-52 ms with 500 answering (68-74 ms without NODELAY).
// Host 19.5-24.1 KiB per device, relay 18.0-18.1 KiB; question_open to each 2.09-2.46x the echo
// broadcast. What is left, from per-round figures and the gaps between the engine's commands (a
// trial, not kept): in the 1,000-present, 1,000-answering case one round (always the second) has
// its median ack 55-125 ms while its first ack comes as fast as in the others; the engine meanwhile
// handles the round's answers without a pause over 8 ms, so the round waits before the engine, in
// the relay or the host's reading. The other rounds' p99 there is 36-64 ms (1.4-2.4x the echo).
//
// Measured 2026-12-17 11:40 (ci build, Release -O2, taskset -c 2-7, eight-core machine, quiet), after
// the host's and the relay's reading of messages in their senders' own forms without a JSON tree,
// the one-pass reading of a participant's envelope and a cipher kept keyed per thread; the devices
// now send the participant page's own form and this driver reads acks without a JSON tree. Ack
// p50/p99 as ratios to the echo, before (same machine, same hour, earlier code and driver) -> two
// runs now: 1,000 present, 500 answering 4.95/5.34x -> 3.25/5.99x and 2.86/4.06x; 1,000 answering
// 3.67/5.55x -> 2.84/6.64x and 2.38/6.51x; 4,096 present, 500 answering 4.83/5.34x -> 3.32/6.41x and
// 3.32/5.90x; 1,000 answering 3.61/4.50x -> 2.42/3.59x and 3.10/4.41x. The median ack fell by a
// third (e.g. 37.5 -> 28-31 ms, 52.8 -> 30-31 ms); the p99 stays at 68-74 ms for 500 answering and
// 91-192 ms for 1,000. With the cockpit snapshot held back for the whole run (a trial, not kept)
// the p99 ratios were 5.64x, 4.76x, 1.80x and 3.55x: the snapshot is one part of the tail, not all of
// it. Host 18.0-24.1 KiB per device, relay 18.1 KiB. The relay alone behind an echoing host
// (relay_bench, same hour): p50/p99 1.63/2.61x the echo at 1,000 browsers, 1.70/1.63x at 4,096.
//
// Measured 2026-12-17 09:48 (ci build, Release -O2, taskset -c 2-7, quiet machine), unchanged code, two
// runs: ack p50/p99 as ratios to the echo: 1,000 present, 500 answering 5.90/11.93x and 5.17/9.68x; 1,000
// answering 4.04/6.86x and 3.80/6.80x; 4,096 present, 500 answering 6.56/9.78x and 6.46/10.98x; 1,000
// answering 4.20/2.49x and 4.97/6.90x. In absolute terms much as at 07:35 (ack p99 53-110 ms); the echo
// is faster on a quiet machine (p99 5.8-21 ms), so the ratios are higher. Host 22.9-44.7 KiB per device.
// The relay alone behind an echoing host (relay_bench, same minute): p50/p99 2.91/2.55x the echo at
// 1,000 browsers, 2.39/1.80x at 4,096, so the relay's own hop uses most of a 3x budget.
// Where the host's time goes, from timestamps per burst (frame read, handed to the engine, ack
// forwarded, ack written) and the socket's receive queue after each read: a burst of 1,000 is read
// over 50-75 ms while 30-180 KB wait in the socket; the reader waits for room in the bridge's inbox
// only 12-80 times per burst (28-34 ms in all), the stages after the read follow within a few ms.
// Tried and left out, three runs each, no change outside the noise: holding writes back for a
// written batch (TCP_CORK), and a thread of its own for the socket. The bridge spends ~20 us per
// frame on opening (strict JSON of the relay frame and of the envelope, AES open), about as much
// side by side on the pool as in place. Host CPU by function over the measured rounds and joins
// (perf, DWARF stacks): opening 14%, engine 15% (of it the paced cockpit snapshot 8%), futex
// wake-ups 12%, sealing 6.5%, sendmsg 3%.
//
// Measured 2026-12-17 07:35 (ci build, Release -O2, taskset -c 2-7, load average ~2.5, a timed
// test run on the other two cores), two runs, with the batched bridge and writer below and the
// session's join index and shared device messages: ack p50/p99 as ratios to the echo: 1,000
// present, 500 answering 3.75/5.44x and 3.54/3.90x; 1,000 answering 2.29/3.64x and 3.67/2.87x;
// 4,096 present, 500 answering 3.74/3.23x and 4.74/5.97x; 1,000 answering 3.21/3.57x and
// 3.41/4.71x. The 3x goal is met in one of eight. 3,096 devices joined after the first 1,000 in
// 0.9-1.0 s (5.5 s before the join index). Host RSS 17.7-20.4 KiB per device, relay 18.1 KiB.
// Broadcast to 4,096 1.06-1.11x the echo, question_open to each 2.39-3.17x. No connection lost,
// no ring lag.
//
// Measured 2026-12-17 07:00 (ci build, Release -O2, taskset -c 2-7, load average ~2.5-2.8), two
// runs each, the earlier code and this one alternating. The host now reads on the socket's strand
// only, takes every frame already in the bridge's inbox at once, opens batches of more than 16
// frames side by side on the runtime's threads, and seals the writer's queue in batches of up to 64
// on a strand of its own, writing each batch in one turn of the socket's strand. Ack p50/p99 as
// ratios to the echo, earlier -> now: 1,000 present, 500 answering 7.10/10.21x and 9.24/9.80x ->
// 5.90/10.71x and 6.54/7.44x; 1,000 answering 6.49/6.69x and 6.86/7.63x -> 3.98/4.67x and
// 4.90/6.08x; 4,096 present, 500 answering 9.68/8.46x and 8.88/9.38x -> 4.09/6.25x and 7.50/11.00x;
// 1,000 answering 8.41/11.56x and 10.42/13.52x -> 4.95/6.77x and 6.16/7.29x. In absolute terms the
// ack p50 of a burst of 1,000 fell from 78-113 ms to 56-78 ms. The 3x goal is not met. Host RSS
// 25.1-27.4 KiB per device (26.2-28.9 before), relay 18.1-18.3 KiB. Broadcast to 4,096 0.97-1.04x
// the echo (1.14-1.39x before), question_open to each 2.39-2.93x (2.78-4.17x). No connection lost,
// no ring lag. Where the time goes now, from timestamps at the host's read, engine hand-off, ack
// event and write, and the kernel's receive queue (FIONREAD) after each read: the relay delivers a
// burst at once and up to 100-190 KB wait in the host's socket; the host reads a burst of 1,000 in
// 45-60 ms (70-125 ms before), and its stages stay within a few ms of the read. With the strands
// split but before the parallel opening, perf gave the host ~1.3 cores during a burst (~110 us of
// CPU per answer over its four runtime threads, much of it the thread pool's wake-ups, futexes and
// allocation) and no stage alone saturated: what is left is the hopping of each message's steps
// between the runtime's threads, and the engine's and the writer's work per message.
//
// Measured 2026-12-17 04:15 (ci build, Release -O2, load average ~10), unchanged code: 1,000
// present, 500 answering ack p50/p99 62.4/145.7 ms against the echo's 8.5/20.9 ms
// (7.31x/6.97x); 1,000 answering 82.4/172.0 ms against 23.3/41.0 ms (3.54x/4.19x); 4,096 present,
// 500 answering 60.9/165.4 ms against 8.0/13.9 ms (7.61x/11.94x); 1,000 answering 85.4/209.5 ms
// against 14.9/22.0 ms (5.75x/9.50x). Host RSS 28.5 KiB per device, relay 18.0 KiB; broadcast to
// 4,096 0.96x the echo, question_open to each 2.93x. No connection lost, no ring lag.
// Where the time goes, from timestamps at each stage of the host and perf samples of it: the
// host passes each answer from its read to its acknowledgement's write within 0.1-0.3 ms, one
// message after the other, 70-100 us per message (socket strand, engine, store writer, event
// wake-up, writer: five hand-overs between threads, the CPU work a fraction of it), so a burst of
// 1,000 spreads over 100-300 ms at the host. Cockpit snapshots built inside a burst stall the
// engine (15-20 ms at 1,000 present, 55-83 ms at 4,096), yet with the snapshot switched off the
// p99 ratios stayed 4.4x-5.8x: they are not the main cause. TCP_NODELAY on the host's socket
// changed nothing. The relay alone behind an echoing host (relay_bench): p50 1.4x-1.7x the echo.
//
// Measured 2026-12-17 (ci build, Release -O2, shared machine at load average ~28), after the
// engine's fan-outs became linear and costly snapshots paced at 150 ms: 1,000 present, 500
// answering ack p50/p99 99.3/118.8 ms against the echo's 17.1/26.1 ms (5.79x/4.55x); 1,000
// answering 130.2/205.6 ms against 50.1/89.9 ms (2.60x/2.29x); 4,096 present, 500 answering
// 76.9/120.6 ms against 12.4/22.7 ms (6.22x/5.32x); 1,000 answering 143.9/299.9 ms against
// 41.2/68.1 ms (3.49x/4.40x): the 3x goal is met only at 1,000 answering of 1,000. Host RSS 32.4 KiB
// per device, relay 18.0 KiB. Broadcast to 4,096 241.5 ms (1.24x the echo), question_open to each
// 452.5 ms (2.32x). No connection lost, no ring lag.
//
// Measured 2026-12-16 10:27 (Release bench build, shared machine under load): 1,000 devices joined
// in 1.0 s, the next 3,096 in 5.5 s; ack p50/p99 at 500 answering 44/100 ms against the echo's
// 8/13 ms (5.5x / 7.5x), at 1,000 answering 68/180 ms (4.1x / 5.8x); with 4,096 present 64/120 ms
// and 128/252 ms (9.0x-11.1x). Host RSS 62.7 KiB per device, relay 18.2 KiB. Broadcast to 4,096
// 126 ms (1.3x the echo), question_open to each 299 ms (3.1x). No connection lost, no ring lag.
// Before (Debug, 06:41): only 955 of the last 3,096 joined in 60 s, host 320 KiB per device. The
// cause, found with gdb samples and by switching the pacing on and off: the engine built a cockpit
// snapshot of every participant after each relay join (the bridge awaits each reply, so the queue
// was always empty) and after every 64 answers, and the event ring kept thousands of them. The
// engine now pauses four times a snapshot's building time before the next one.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rt/runtime.hpp"
#include "server/crypto.hpp"
#include "server/relay_host.hpp"
#include "lesson_store.hpp"
#include "session/engine.hpp"
#include "sync_log.hpp"
#include "ws_driver.hpp"

using namespace zv::bench::ws;
using zv::server::crypto::SessionKey;

namespace {

constexpr int kRounds = 5;
constexpr int kRoomLimit = 8192;
const char* const kRoom = "BENCH";
const char* const kProductRoom = "123456";
const auto kWaitLimit = 60s;

// --- the relay process ------------------------------------------------------------------------

// --- the host (child process): the real engine behind the relay host connection -------------------

namespace session = zv::session;
namespace relay_host = zv::server::relay_host;

// Stands in for the store writer: takes every operation and confirms answers at once.
net::awaitable<void> confirming_writer(zv::rt::mpsc::Receiver<session::PersistOp> rx) {
  while (auto op = co_await rx.recv())
    if (auto* a = std::get_if<session::persist::RecordAnswer>(&*op); a && a->after_commit) a->after_commit();
}

// The host's own greeting, asking the relay for a room of kRoomLimit devices (the lifted rows).
relay_host::Options lifted_options() {
  relay_host::Options o;
  o.max_participants = kRoomLimit;
  o.payloads = session::RateLimits::lifted();  // the engine's are lifted too
  return o;
}

net::awaitable<std::optional<relay_host::Connection>> connect_big(std::string address) {
  auto attempt =
      co_await relay_host::connect_once(std::move(address), kRoom, "bench-host-token", std::nullopt, lifted_options());
  if (!attempt) co_return std::nullopt;
  co_return std::move(*attempt);
}

// Commands from the driver, one byte each: 'c' closes question 1 (a broadcast), 'o' opens
// question 2 (a question_open to every device).
// Who stores what the engine persists: the real store writer on a file database, as a lesson runs
// it, or an instant one that confirms every answer at once (the second row).
enum class Writer { Real, Instant };

zv::rt::mpsc::Sender<session::PersistOp> start_writer(Writer kind, std::unique_ptr<zv::bench::lesson::LessonDb>& db,
                                                      const std::string& db_dir) {
  if (kind == Writer::Real) {
    db = std::make_unique<zv::bench::lesson::LessonDb>(db_dir, 2);
    return zv::bench::lesson::start_writer(*db, std::make_shared<zv::live::WriterFinish>());
  }
  auto persist = zv::rt::mpsc::channel<session::PersistOp>(session::persist_capacity);
  net::co_spawn(zv::rt::io(), confirming_writer(std::move(persist.receiver)), net::detached);
  return std::move(persist.sender);
}

[[noreturn]] void run_host(int out_fd, int cmd_fd, int relay_port, const std::string& media, Writer kind,
                           const std::string& db_dir) {
  raise_file_limit();
  std::unique_ptr<zv::bench::lesson::LessonDb> db;
  auto persist = start_writer(kind, db, db_dir);
  session::EngineOptions options;
  options.limits = session::RateLimits::lifted();
  auto engine = session::spawn(zv::bench::lesson::two_choice_lesson(kRoom), std::move(persist), std::move(options));

  const auto address = fmt::format("ws://127.0.0.1:{}/relay?role=host", relay_port);
  auto first = on_runtime(connect_big(address));
  if (!first) _exit(2);
  relay_host::Ctx ctx{address,
                      kRoom,
                      {},
                      media,
                      {},
                      {},
                      engine,
                      bench_key(),
                      std::make_shared<relay_host::CountedQuestions>(),
                      lifted_options(),
                      std::make_shared<relay_host::FetchGate>(4)};
  ctx.auth.host_token = "bench-host-token";
  ctx.auth.status = [](const relay_host::Status& s) {
    if (s.kind != relay_host::Status::Kind::Connected) std::cerr << "bench host: relay connection lost" << std::endl;
  };
  net::co_spawn(zv::rt::io(), relay_host::supervise(std::move(ctx), std::move(*first), {media, {}, {}, 0}),
                net::detached);
  if (write(out_fd, "ready\n", 6) < 0) _exit(3);
  char c;
  while (read(cmd_fd, &c, 1) == 1) {
    auto [tx, rx] = zv::rt::oneshot::channel<session::Result>();
    if (c == 'c')
      engine.send_blocking(session::cmd::CloseQuestion{1, std::move(tx)});
    else if (c == 'o')
      engine.send_blocking(session::cmd::OpenQuestion{{}, 2, std::move(tx)});
    else
      continue;
    (void)rx.recv_blocking(10000ms);
  }
  _exit(0);
}

// The lesson as the product starts it (the row that counts): see `lesson::ProductLesson`.
[[noreturn]] void run_product_host(int out_fd, int cmd_fd, int relay_port, const std::string& dir) {
  raise_file_limit();
  std::optional<zv::bench::lesson::ProductLesson> lesson;
  try {
    lesson.emplace(dir, kProductRoom, fmt::format("http://127.0.0.1:{}", relay_port), bench_key());
  } catch (const std::exception& e) {
    std::cerr << "bench host: the start failed: " << e.what() << std::endl;
    _exit(2);
  }
  if (!lesson->relay_connected(20s)) _exit(4);
  auto engine = lesson->engine();
  if (write(out_fd, "ready\n", 6) < 0) _exit(3);
  char c;
  while (read(cmd_fd, &c, 1) == 1) {
    auto [tx, rx] = zv::rt::oneshot::channel<session::Result>();
    if (c == 'c')
      engine.send_blocking(session::cmd::CloseQuestion{1, std::move(tx)}, 2000ms);
    else if (c == 'o')
      engine.send_blocking(session::cmd::OpenQuestion{{}, 2, std::move(tx)}, 2000ms);
    else
      continue;
    (void)rx.recv_blocking(10000ms);
  }
  _exit(0);
}

struct Host {
  pid_t pid = -1;
  int cmd_fd = -1;
};

// Who runs the host: the product's launch (the row that counts), or the benchmark's own wiring
// with lifted limits and the real or an instant writer (the second rows).
enum class Wiring { Product, LiftedReal, LiftedInstant };

Host start_host(int relay_port, const std::string& media, const std::string& log, Wiring wiring,
                const std::string& db_dir) {
  int out[2], cmd[2];
  if (pipe(out) != 0 || pipe(cmd) != 0) throw std::runtime_error("pipe");
  Host h;
  h.pid = fork();
  if (h.pid == 0) {
    close(out[0]);
    close(cmd[1]);
    const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(err, 2);
    if (wiring == Wiring::Product) run_product_host(out[1], cmd[0], relay_port, db_dir);
    run_host(out[1], cmd[0], relay_port, media, wiring == Wiring::LiftedReal ? Writer::Real : Writer::Instant, db_dir);
  }
  close(out[1]);
  close(cmd[0]);
  if (read_line(out[0], 20s) != "ready") throw std::runtime_error("the host did not connect to the relay");
  h.cmd_fd = cmd[1];
  return h;
}

// --- devices ----------------------------------------------------------------------------------

// What the devices were told instead of what they waited for: the host's clock (a payload refused
// for its stamp's time) and the relay's errors (a frame refused there), counted per run.
struct Refusals {
  int clock = 0;
  int relay_errors = 0;
  std::map<std::string, int> other;  // opened messages of other types, but pings, while waiting for an answer's ack
};
Refusals refusals;

// Reads until an opened message of this type arrives (pings and other messages skipped).
net::awaitable<bool> read_until(Ws& ws, const std::string& tag) {
  const std::string marker = "\"t\":\"" + tag + "\"";
  beast::flat_buffer b;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(b, use_tuple);
    if (ec) co_return false;
    const auto text = beast::buffers_to_string(b.data());
    const auto plain = opened(text);
    b.consume(b.size());
    if (!plain && text.find(R"("t":"error")") != std::string::npos) ++refusals.relay_errors;
    if (plain && plain->find(R"("t":"clock")") != std::string::npos) ++refusals.clock;
    if (plain && plain->find(marker) != std::string::npos) co_return true;
    if (plain && tag == "answer_ack" && plain->find(R"("t":"ping")") == std::string::npos) {
      const auto j = nlohmann::json::parse(*plain, nullptr, false);
      ++refusals.other[j.is_object() ? j.value("t", "?") : "?"];
    }
  }
}

net::awaitable<void> connect_device(std::unique_ptr<Ws>& ws, int index, int port, bool relayed, std::string room,
                                    int& ready) {
  ws = co_await open_device(index, port, "127.0.0.1", "/relay");
  if (relayed) {
    const auto hello =
        fmt::format(R"({{"v":2,"t":"hello","d":{{"role":"participant","room":"{}","c":"p{}"}}}})", room, index);
    co_await ws->async_write(net::buffer(hello), net::use_awaitable);
    beast::flat_buffer b;
    co_await ws->async_read(b, net::use_awaitable);  // hello_ok
    const auto join = sealed_frame(fmt::format(
        R"({{"v":2,"t":"join","d":{{"client_id":"d{}","session_code":"{}","caps":{}}}}})", index, room, kPageCaps));
    co_await ws->async_write(net::buffer(join), net::use_awaitable);
    if (!co_await read_until(*ws, "state")) co_return;
  }
  ++ready;
}

net::awaitable<void> round_trip(Ws& ws, std::string text, bool relayed, std::vector<double>& samples, int& failed) {
  beast::flat_buffer b;
  const auto t0 = Clock::now();
  auto [ec, n] = co_await ws.async_write(net::buffer(text), use_tuple);
  bool ok = !ec;
  if (ok && relayed) {
    ok = co_await read_until(ws, "answer_ack");
  } else if (ok) {
    auto [rec, m] = co_await ws.async_read(b, use_tuple);
    ok = !rec;
  }
  if (!ok) {
    ++failed;
    co_return;
  }
  samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
}

struct Result {
  Stats latency;
  int failed = 0;
  std::string timeline;    // per round: its start after the first, and its p50 / p99 / slowest, in ms
  std::vector<int> syncs;  // per round: the store's syncs that began within it
};

// A round's start (ms after the first round's), its p50 / p99 / slowest sample (ms) and the
// store's syncs that began within it.
std::string round_line(double start_ms, std::vector<double> samples, const zv::bench::sync::Span& syncs) {
  if (samples.empty()) return fmt::format(" {:.0f}: none", start_ms);
  const auto s = percentiles(samples);
  return fmt::format(" {:.0f}: {:.1f}/{:.1f}/{:.1f} ({})", start_ms, s.p50 / 1000, s.p99 / 1000,
                     *std::max_element(samples.begin(), samples.end()) / 1000, zv::bench::sync::text(syncs));
}

Result rounds(net::io_context& io, std::vector<std::unique_ptr<Ws>>& devices, std::size_t answering, bool relayed,
              int& serial) {
  std::vector<double> samples;
  int failed = 0;
  std::vector<int> out_syncs;
  const auto t0 = Clock::now();
  // The first round's start on the system's monotonic clock, to line the rounds up with traces.
  std::string timeline =
      fmt::format(" (at {:.0f} ms)", std::chrono::duration<double, std::milli>(t0.time_since_epoch()).count());
  for (int r = 0; r < kRounds; ++r) {
    const auto before = samples.size() + static_cast<std::size_t>(failed);
    const auto begun = samples.size();
    const auto round_start = Clock::now();
    const double start_ms = std::chrono::duration<double, std::milli>(round_start - t0).count();
    for (std::size_t i = 0; i < answering; ++i) {
      const int id = ++serial;
      auto text =
          relayed
              ? sealed_frame(fmt::format(
                    R"({{"v":2,"t":"answer_submit","d":{{"sq_id":1,"submit_id":"s{}","payload":{{"choice":"{}"}}}}}})",
                    id, id % 2 ? "a" : "b"))
              : fmt::format("answer {}", id);
      net::co_spawn(io, round_trip(*devices[i], std::move(text), relayed, samples, failed), net::detached);
    }
    run_until(
        io, [&] { return samples.size() + static_cast<std::size_t>(failed) == before + answering; }, kWaitLimit);
    const auto syncs = zv::bench::sync::within(round_start, Clock::now());
    out_syncs.push_back(syncs.count);
    timeline += round_line(start_ms, {samples.begin() + static_cast<std::ptrdiff_t>(begun), samples.end()}, syncs);
  }
  Result out;
  out.timeline = std::move(timeline);
  out.syncs = std::move(out_syncs);
  out.failed = static_cast<int>(kRounds * answering) - static_cast<int>(samples.size());  // refused or never answered
  out.latency = percentiles(std::move(samples));
  return out;
}

// Connects devices [from, to) to the port; false when not all of them got through (`in` counts
// those that did).
bool connect_range(net::io_context& io, std::vector<std::unique_ptr<Ws>>& devices, int from, int to, int port,
                   bool relayed, const std::string& room, double& ms, int& in) {
  devices.resize(static_cast<std::size_t>(to));
  int ready = 0;
  const auto t0 = Clock::now();
  for (int i = from; i < to; ++i)
    net::co_spawn(io, connect_device(devices[static_cast<std::size_t>(i)], i, port, relayed, room, ready),
                  net::detached);
  run_until(
      io, [&] { return ready == to - from; }, kWaitLimit);
  ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  in += ready;
  if (ready != to - from) fmt::print("only {} of {} devices connected\n", ready, to - from);
  return ready == to - from;
}

net::awaitable<void> receive(Ws& ws, std::string tag, bool relayed, int& received, Clock::time_point& last) {
  bool ok = false;
  if (relayed) {
    ok = co_await read_until(ws, tag);
  } else {
    beast::flat_buffer b;
    auto [ec, n] = co_await ws.async_read(b, use_tuple);
    ok = !ec;
  }
  if (!ok) co_return;
  ++received;
  last = Clock::now();
}

// Milliseconds until every device received the message `trigger` causes; -1 when some never did.
template <class Trigger>
double to_all(net::io_context& io, std::vector<std::unique_ptr<Ws>>& devices, const std::string& tag, bool relayed,
              Trigger trigger) {
  int received = 0;
  Clock::time_point last;
  for (auto& ws : devices) net::co_spawn(io, receive(*ws, tag, relayed, received, last), net::detached);
  const auto t0 = Clock::now();
  trigger();
  run_until(
      io, [&] { return received == static_cast<int>(devices.size()); }, kWaitLimit);
  if (received != static_cast<int>(devices.size())) {
    fmt::print("{} of {} devices received {}\n", received, devices.size(), tag);
    return -1;
  }
  return std::chrono::duration<double, std::milli>(last - t0).count();
}

std::size_t count_lines(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One relay and one host, each path its own.
struct Path {
  Wiring wiring;
  std::string dir;
  RelayProcess relay;
  Host host;
};

Path start_path(const std::string& exe, Wiring wiring, rlim_t relay_descriptors = 0) {
  char tmpl[] = "/tmp/zv-relay-host-bench-XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  std::filesystem::create_directories(dir + "/media");
  const auto relay = start_relay(exe, dir + "/relay", dir + "/relay.log", kRoomLimit, relay_descriptors);
  return {wiring, dir, relay, start_host(relay.port, dir + "/media", dir + "/host.log", wiring, dir + "/lesson")};
}

const char* title_of(Wiring w) {
  switch (w) {
    case Wiring::Product: return "the product's lesson (launch, session manager, forwarder, store writer, 500 places):";
    case Wiring::LiftedReal: return "lifted limits (own wiring), real engine and store writer on a file database:";
    case Wiring::LiftedInstant: return "lifted limits (own wiring), real engine, instant writer:";
  }
  return "";
}

// One case of a path: its ack p99 as a ratio to the echo's, and the store's syncs per relayed round.
struct Case {
  double ratio = 0;
  std::vector<int> syncs;
};

// The devices through the path's relay and host, `sizes` present in turn, each answering as
// `answering` says; each case's figures, in order.
std::vector<Case> run_path(const Path& path, const std::vector<int>& sizes,
                           const std::vector<std::size_t>& answering_counts) {
  const auto& dir = path.dir;
  const auto& relay = path.relay;
  const auto& host = path.host;
  const std::string room = path.wiring == Wiring::Product ? kProductRoom : kRoom;
  fmt::print("{}\n", title_of(path.wiring));

  // Baseline: a bare echo on its own thread.
  Echo echo(R"({"v":2,"t":"question_close","d":{}})");
  const int echo_port = echo.port();

  net::io_context io(1);
  const long host_before = rss_kib(host.pid);
  const long relay_before = rss_kib(relay.pid);
  fmt::print("{:>7} {:>9} | {:>9} {:>12} {:>12} {:>12} {:>12} {:>6} {:>6} {:>6}\n", "devices", "join ms", "answering",
             "echo p50 us", "echo p99 us", "ack p50 us", "ack p99 us", "p50 x", "p99 x", "missed");
  std::vector<std::unique_ptr<Ws>> bare, joined;
  std::vector<Case> ratios;
  int serial = 0;
  int bare_in = 0, joined_in = 0;
  bool all_in = true;
  for (const int n : sizes) {
    double echo_ms = 0, join_ms = 0;
    const int have = static_cast<int>(joined.size());
    all_in = connect_range(io, bare, have, n, echo_port, false, room, echo_ms, bare_in) && all_in;
    all_in = connect_range(io, joined, have, n, relay.port, true, room, join_ms, joined_in) && all_in;
    if (!all_in) break;
    for (const std::size_t answering : answering_counts) {
      const auto b = rounds(io, bare, answering, false, serial);
      const auto a = rounds(io, joined, answering, true, serial);
      ratios.push_back({a.latency.p99 / b.latency.p99, a.syncs});
      fmt::print("{:>7} {:>9.0f} | {:>9} {:>12.0f} {:>12.0f} {:>12.0f} {:>12.0f} {:>6.2f} {:>6.2f} {:>6}\n", n, join_ms,
                 answering, b.latency.p50, b.latency.p99, a.latency.p50, a.latency.p99, a.latency.p50 / b.latency.p50,
                 a.latency.p99 / b.latency.p99, a.failed);
      fmt::print("  rounds (start ms: p50/p99/slowest ms): echo{}\n  {:>6}{}\n", b.timeline, "relay", a.timeline);
      std::fflush(stdout);
    }
  }
  const long host_after = rss_kib(host.pid);
  const long relay_after = rss_kib(relay.pid);
  const auto devices = static_cast<double>(std::max(joined_in, 1));
  fmt::print("host RSS: {} KiB before devices, {} KiB with {} -> {:.1f} KiB per device (goal < 64)\n", host_before,
             host_after, joined_in, static_cast<double>(host_after - host_before) / devices);
  fmt::print("relay RSS: {} KiB before devices, {} KiB with {} -> {:.1f} KiB per device\n", relay_before, relay_after,
             joined_in, static_cast<double>(relay_after - relay_before) / devices);

  if (all_in) {
    const double echo_all = to_all(io, bare, "question_close", false, [&] {
      bare[0]->async_write(net::buffer(std::string_view("go")), [](beast::error_code, std::size_t) {});
    });
    const auto poke = [&](char c) { return [&, c] { (void)!write(host.cmd_fd, &c, 1); }; };
    const double closed_all = to_all(io, joined, "question_close", true, poke('c'));
    const double opened_all = to_all(io, joined, "question_open", true, poke('o'));
    fmt::print(
        "to {} devices: broadcast (question_close) {:.1f} ms, question_open to each {:.1f} ms, echo broadcast "
        "{:.1f} ms; ratios {:.2f} and {:.2f} (goal <= 3)\n",
        joined.size(), closed_all, opened_all, echo_all, closed_all / echo_all, opened_all / echo_all);
  }

  close(host.cmd_fd);
  kill(host.pid, SIGKILL);
  rusage host_use{};
  wait4(host.pid, nullptr, 0, &host_use);
  kill(relay.pid, SIGTERM);
  rusage relay_use{};
  wait4(relay.pid, nullptr, 0, &relay_use);
  // Over the whole run, start and joins included: the CPU each process took and how often its
  // threads went to sleep (waiting for work) or were put aside for another task.
  const auto cpu_s = [](const rusage& u) {
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  };
  fmt::print("host: {:.2f} s CPU, {} sleeps, {} put aside; relay: {:.2f} s CPU, {} sleeps, {} put aside\n",
             cpu_s(host_use), host_use.ru_nvcsw, host_use.ru_nivcsw, cpu_s(relay_use), relay_use.ru_nvcsw,
             relay_use.ru_nivcsw);
  const auto host_log = file_text(dir + "/host.log");
  if (!host_log.empty()) fmt::print("host's log, from its start:\n{}\n", host_log.substr(0, 2000));
  std::string others;
  for (const auto& [t, n] : refusals.other) others += fmt::format(" {} x{}", t, n);
  fmt::print("devices told the host's clock {} times, an error by the relay {} times; while waiting for acks:{}\n",
             refusals.clock, refusals.relay_errors, others.empty() ? " nothing else" : others);
  refusals = {};
  fmt::print("host connection lost: {} times (event ring lagged: {}, writer queue full: {})\n",
             count_lines(host_log, "bench host: relay connection lost"), count_lines(host_log, "Ereignisse verpasst"),
             count_lines(host_log, "Schreibkanal voll"));
  std::filesystem::remove_all(dir);
  return ratios;
}

// --- one pupil's floods beside the class, on the product's path ---------------------------------

namespace http = beast::http;

// Honest phones present and answering beside each flood; with the floods' own identities and the
// phones that join during them, 480 of the product's 500 places.
constexpr int kClass = 200;
constexpr int kPayloadFlooders = 200;  // joined, 50 sealed keys a second each, stamped 110 s ahead
constexpr int kFrameFlooders = 40;     // joined, the same 125 KB sealed frame 50 times a second each
constexpr int kNewPhones = 20;         // phones that join while a flood runs
constexpr int kHeld = 7500;            // keep-alive connections from 20 addresses, asking every 8 s
constexpr int kHoldAddresses = 20;
constexpr int kAddressShare = 1536;  // connections one address may hold at the relay
constexpr int kSilentAddresses = 5;  // 7,680 silent connections: past the listener's 7,168
constexpr int kHellos = 1400;        // hellos with the room code alone, from the new phones' address
constexpr auto kTopUp = 300ms;       // a flood opens a closed connection again after this
// The relay's soft descriptor limit in these rows: its listener holds 7,168.
constexpr rlim_t kFloodRelayDescriptors = 8192;
// Source addresses (see source_address) of the floods and the new phones, apart from the class's.
constexpr int kFlooderBase = 2000;
constexpr int kNewBase = 3000;
constexpr int kHoldBase = 3500;
constexpr int kSilentBase = 3600;

// A pupil's connections on a loop and a thread of their own, so that the driver's thread measures
// only the class. `task(i)` runs until `stop`; `ready` counts those that are in.
class Flood {
 public:
  using Task = std::function<net::awaitable<void>(int, Flood&)>;
  Flood(int tasks, Task task) : tasks_(tasks) {
    for (int i = 0; i < tasks; ++i)
      net::co_spawn(
          io_,
          [task, i, this]() -> net::awaitable<void> {
            try {
              co_await task(i, *this);
            } catch (const std::exception&) {
            }
          },
          net::detached);
    thread_ = std::thread([this] { io_.run(); });
  }
  // The pupil's connections close with the loop.
  ~Flood() {
    stop = true;
    std::this_thread::sleep_for(500ms);
    io_.stop();
    thread_.join();
  }
  // Whether all tasks got in within the limit.
  bool wait_ready(std::chrono::seconds limit) const {
    const auto until = Clock::now() + limit;
    while (ready < tasks_ && Clock::now() < until) std::this_thread::sleep_for(20ms);
    return ready == tasks_;
  }
  std::atomic<bool> stop{false};
  std::atomic<int> ready{0};
  std::atomic<long> sent{0};

 private:
  int tasks_;
  net::io_context io_{1};
  std::thread thread_;
};

net::awaitable<void> pause_for(std::chrono::milliseconds d) {
  net::steady_timer t(co_await net::this_coro::executor, d);
  co_await t.async_wait(use_tuple);
}

// Reads and drops what the relay sends a flooding connection until it closes.
net::awaitable<void> drain(Ws& ws) {
  beast::flat_buffer b;
  for (;;) {
    auto [ec, n] = co_await ws.async_read(b, use_tuple);
    if (ec) co_return;
    b.consume(b.size());
  }
}

// A joined phone of the room on its own source address (`client` its id); none when it was refused.
net::awaitable<std::unique_ptr<Ws>> joined_phone(int index, int port, std::string client) {
  auto ws = co_await open_device(index, port, "127.0.0.1", "/relay");
  const auto hello =
      fmt::format(R"({{"v":2,"t":"hello","d":{{"role":"participant","room":"{}","c":"p{}"}}}})", kProductRoom, index);
  co_await ws->async_write(net::buffer(hello), net::use_awaitable);
  beast::flat_buffer b;
  co_await ws->async_read(b, net::use_awaitable);
  const auto join =
      sealed_frame(fmt::format(R"({{"v":2,"t":"join","d":{{"client_id":"{}","session_code":"{}","caps":{}}}}})", client,
                               kProductRoom, kPageCaps));
  co_await ws->async_write(net::buffer(join), net::use_awaitable);
  if (!co_await read_until(*ws, "state")) co_return nullptr;
  co_return ws;
}

// Sends what `next` makes every `gap` until the flood stops.
template <class Next>
net::awaitable<void> keep_sending(Ws& ws, Flood& f, std::chrono::milliseconds gap, Next next) {
  net::co_spawn(co_await net::this_coro::executor, drain(ws), net::detached);
  ++f.ready;
  while (!f.stop) {
    const auto text = next();
    auto [ec, n] = co_await ws.async_write(net::buffer(text), use_tuple);
    if (ec) break;
    ++f.sent;
    co_await pause_for(gap);
  }
  beast::error_code ignored;
  beast::get_lowest_layer(ws).socket().close(ignored);
}

// 200 joined connections, each 50 sealed remote-control keys a second stamped 110 s ahead.
Flood::Task payload_flood(int port) {
  return [port](int i, Flood& f) -> net::awaitable<void> {
    auto ws = co_await joined_phone(kFlooderBase + i, port, fmt::format("f{}", i));
    if (!ws) co_return;
    co_await keep_sending(*ws, f, 20ms, [] {
      return R"({"v":2,"t":"msg","d":{"payload":")" +
             bench_key().seal_stamped(R"({"v":2,"t":"fern_taste","d":{"taste":"weiter"}})",
                                      session::now_ms() + 110'000) +
             R"("}})";
    });
  };
}

// 40 joined connections of one address resending one and the same sealed frame of 125 KB.
Flood::Task frame_flood(int port) {
  const std::string envelope = R"({"v":2,"t":"answer_submit","d":{"sq_id":1,"submit_id":"big","payload":{"text":")" +
                               std::string(92'000, 'x') + R"("}}})";
  auto frame = std::make_shared<const std::string>(sealed_frame(envelope));
  return [port, frame](int i, Flood& f) -> net::awaitable<void> {
    auto ws = co_await joined_phone(kFlooderBase + kPayloadFlooders, port, fmt::format("g{}", i));
    if (!ws) co_return;
    co_await keep_sending(*ws, f, 20ms, [frame] { return *frame; });
  };
}

// 7,500 keep-alive connections from 20 addresses, each asking every 8 s and opening again a second
// after the relay closed it.
Flood::Task hold_flood(int port) {
  return [port](int i, Flood& f) -> net::awaitable<void> {
    bool counted = false;
    while (!f.stop) {
      beast::tcp_stream stream(co_await net::this_coro::executor);
      auto& socket = stream.socket();
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(source_address(kHoldBase + i % kHoldAddresses), 0));
      auto [cec] = co_await socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), use_tuple);
      while (!cec && !f.stop) {
        http::request<http::empty_body> req{http::verb::get, "/healthz", 11};
        req.set(http::field::host, "relay");
        stream.expires_after(30s);
        auto [wec, w] = co_await http::async_write(stream, req, use_tuple);
        if (wec) break;
        beast::flat_buffer b;
        http::response<http::string_body> res;
        auto [rec, r] = co_await http::async_read(stream, b, res, use_tuple);
        if (rec) break;
        if (!counted) {
          counted = true;
          ++f.ready;
        }
        ++f.sent;
        stream.expires_never();
        for (int k = 0; k < 80 && !f.stop; ++k) co_await pause_for(100ms);
      }
      for (int k = 0; k < 10 && !f.stop; ++k) co_await pause_for(100ms);
    }
  };
}

// Connections that never send a byte: `addresses` from `base` on, each opened again `kTopUp` after
// the relay closed it.
Flood::Task silent_flood(int port, int base, int addresses) {
  return [port, base, addresses](int i, Flood& f) -> net::awaitable<void> {
    bool counted = false;
    while (!f.stop) {
      tcp::socket socket(co_await net::this_coro::executor);
      socket.open(tcp::v4());
      socket.bind(tcp::endpoint(source_address(base + i % addresses), 0));
      auto [cec] = co_await socket.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port), use_tuple);
      if (!cec) {
        if (!std::exchange(counted, true)) ++f.ready;
        ++f.sent;
        std::array<char, 1> byte{};
        co_await socket.async_read_some(net::buffer(byte), use_tuple);  // until the relay closes it
      }
      co_await pause_for(kTopUp);
    }
  };
}

// Hellos with the room code alone from the address `source`, each opened again `kTopUp` after the
// relay closed it: past the address's budget of hellos that came to nothing.
Flood::Task hello_flood(int port, int source) {
  return [port, source](int i, Flood& f) -> net::awaitable<void> {
    bool counted = false;
    while (!f.stop) {
      try {
        auto ws = co_await open_device(source, port, "127.0.0.1", "/relay");
        const auto hello =
            fmt::format(R"({{"v":2,"t":"hello","d":{{"role":"participant","room":"{}","c":"h{}"}}}})", kProductRoom, i);
        co_await ws->async_write(net::buffer(hello), net::use_awaitable);
        if (!std::exchange(counted, true)) ++f.ready;
        ++f.sent;
        co_await drain(*ws);
      } catch (const std::exception&) {
      }
      co_await pause_for(kTopUp);
    }
  };
}

// Open connections the relay holds for a holder of this flood, from the relay's own descriptors.
std::size_t relay_descriptors(pid_t pid) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// Milliseconds until `count` new phones joined (-1 when not all did); they leave again after. Each
// phone has an address of its own, or all share `shared` (a school's).
double join_new(net::io_context& io, int port, int& serial, int count, std::optional<int> shared = std::nullopt) {
  std::vector<std::unique_ptr<Ws>> phones(static_cast<std::size_t>(count));
  int done = 0;
  const auto t0 = Clock::now();
  for (int i = 0; i < count; ++i) {
    const int id = serial++;
    net::co_spawn(
        io,
        [&, i, id]() -> net::awaitable<void> {
          try {
            phones[static_cast<std::size_t>(i)] =
                co_await joined_phone(shared.value_or(kNewBase + id), port, fmt::format("n{}", id));
          } catch (const std::exception&) {
          }
          ++done;
        },
        net::detached);
  }
  run_until(
      io, [&] { return done == count; }, kWaitLimit);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const bool all = std::all_of(phones.begin(), phones.end(), [](const auto& p) { return p != nullptr; });
  for (auto& p : phones)
    if (p) {
      beast::error_code ignored;
      beast::get_lowest_layer(*p).socket().close(ignored);
    }
  return all ? ms : -1;
}

// The class of 200 on the product's path, alone and beside each flood: the honest acknowledgement's
// p99 beside the flood as a ratio to the same rounds without it in this run, and how long new
// phones take to join.
void run_floods(const std::string& exe) {
  const auto path = start_path(exe, Wiring::Product, kFloodRelayDescriptors);
  fmt::print("floods beside a class of {} on the product's lesson (relay under {} descriptors):\n", kClass,
             kFloodRelayDescriptors);
  net::io_context io(1);
  std::vector<std::unique_ptr<Ws>> joined;
  double join_ms = 0;
  int in = 0;
  if (!connect_range(io, joined, 0, kClass, path.relay.port, true, kProductRoom, join_ms, in)) return;
  int serial = 1'000'000;
  int new_serial = 0;
  fmt::print("{:<44} {:>11} {:>11} {:>7} {:>7} {:>12} {:>7} {:>9} {:>10}\n", "flood", "ack p50 us", "ack p99 us",
             "p99 x", "missed", "20 join ms", "join x", "sent", "relay fds");
  const auto bare = rounds(io, joined, kClass, true, serial);
  const double bare_join = join_new(io, path.relay.port, new_serial, kNewPhones);
  fmt::print("{:<44} {:>11.0f} {:>11.0f} {:>7.2f} {:>7} {:>12.1f} {:>7.2f} {:>9} {:>10}\n", "none (the bare baseline)",
             bare.latency.p50, bare.latency.p99, 1.0, bare.failed, bare_join, 1.0, 0,
             relay_descriptors(path.relay.pid));
  struct Row {
    const char* what;
    int tasks;
    Flood::Task task;
    std::optional<int> new_phones_from{};  // the flood's own address, as a school's
  };
  const int school = kSilentBase + kSilentAddresses;
  const Row rows[] = {
      {"200 connections, keys 110 s ahead, 50/s each", kPayloadFlooders, payload_flood(path.relay.port)},
      {"40 connections, one 125 KB frame, 50/s each", kFrameFlooders, frame_flood(path.relay.port)},
      {"7,500 held keep-alive connections, 20 addresses", kHeld, hold_flood(path.relay.port)},
      {"1,536 silent at the school's share, 300 ms", kAddressShare, silent_flood(path.relay.port, school, 1), school},
      {"5 x 1,536 silent, past the listener, 300 ms", kSilentAddresses * kAddressShare,
       silent_flood(path.relay.port, kSilentBase, kSilentAddresses)},
      {"1,400 hellos of the school, room code only", kHellos, hello_flood(path.relay.port, school), school},
  };
  for (const auto& row : rows) {
    Flood flood(row.tasks, row.task);
    const bool all_in = flood.wait_ready(60s);
    std::this_thread::sleep_for(2s);  // the flood at its pace before the class answers
    const auto r = rounds(io, joined, kClass, true, serial);
    const double j = join_new(io, path.relay.port, new_serial, kNewPhones, row.new_phones_from);
    fmt::print("{:<44} {:>11.0f} {:>11.0f} {:>7.2f} {:>7} {:>12.1f} {:>7.2f} {:>9} {:>10}{}\n", row.what, r.latency.p50,
               r.latency.p99, r.latency.p99 / bare.latency.p99, r.failed, j, j / bare_join, flood.sent.load(),
               relay_descriptors(path.relay.pid),
               all_in ? "" : fmt::format("  ({} of {} flooders in)", flood.ready.load(), row.tasks));
    std::fflush(stdout);
  }
  close(path.host.cmd_fd);
  kill(path.host.pid, SIGKILL);
  waitpid(path.host.pid, nullptr, 0);
  kill(path.relay.pid, SIGTERM);
  waitpid(path.relay.pid, nullptr, 0);
  const auto host_log = file_text(path.dir + "/host.log");
  fmt::print("host connection lost: {} times; payload memory full: {} times\n",
             count_lines(host_log, "bench host: relay connection lost"),
             count_lines(host_log, "Gedächtnis der Nachrichten voll"));
  std::filesystem::remove_all(path.dir);
}

}  // namespace

// relay_host_bench [RELAY_EXE] [runs=1] [product]: `runs` runs of the product's row, each on a
// fresh relay and host; then, without "product", the lifted rows once.
int main(int argc, char** argv) {
  raise_file_limit();
  std::signal(SIGPIPE, SIG_IGN);
  (void)zv::bench::sync::sync_log();  // shared with the hosts forked below
  const std::string exe = argc > 1 && std::string_view(argv[1]) != "-" ? argv[1] : ZV_RELAY_EXE;
  const int runs = argc > 2 ? std::stoi(argv[2]) : 1;
  const bool product_only = argc > 3 && std::string_view(argv[3]) == "product";
  if (argc > 3 && std::string_view(argv[3]) == "floods") {
    run_floods(exe);
    return 0;
  }
  std::vector<double> ratios;
  std::string each;
  for (int r = 0; r < runs; ++r) {
    const auto product = start_path(exe, Wiring::Product);
    for (const auto& c : run_path(product, {500}, {500})) {
      ratios.push_back(c.ratio);
      std::string syncs;
      for (const int n : c.syncs) syncs += fmt::format("{}{}", syncs.empty() ? "" : "/", n);
      each += fmt::format("{}{:.2f}x ({} syncs)", each.empty() ? "" : ", ", c.ratio, syncs);
    }
  }
  if (!ratios.empty()) {
    fmt::print("product's row, each run's ack p99 / echo p99 and the store's syncs in each relayed round: {}\n", each);
    std::vector<double> sorted = ratios;
    std::sort(sorted.begin(), sorted.end());
    const auto over = std::count_if(sorted.begin(), sorted.end(), [](double x) { return x > 3; });
    fmt::print(
        "product's row, 500 present and answering, ack p99 / echo p99 over {} runs: {:.2f} / {:.2f} / {:.2f}x "
        "(min / median / max; goal <= 3x in every run: {} over)\n",
        sorted.size(), sorted.front(), sorted[sorted.size() / 2], sorted.back(), over);
  }
  if (product_only) return 0;
  // Both paths start before their devices, so that no host inherits the driver's memory.
  const auto real = start_path(exe, Wiring::LiftedReal);
  const auto instant = start_path(exe, Wiring::LiftedInstant);
  run_path(real, {1000, 4096}, {500, 1000});
  run_path(instant, {1000, 4096}, {500, 1000});
  const auto floor_dir = zv::bench::lesson::fresh_dir("relay-host-floor");
  zv::bench::lesson::print_floor(floor_dir, kRounds);
  std::filesystem::remove_all(floor_dir);
}
