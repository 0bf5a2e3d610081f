// The facts of one member set against its group's keeper: asset kind, warning flags,
// date, resolution, size, GPS, camera and source (a Takeout member's zip by its name). A
// fact that differs is highlighted.
import { formatBytes } from '../../lib/text';
import { dateText, memberDiff, memberSource, resolutionText } from '../../lib/reviewText';
import type { ReviewMember } from '../../types';

const ASSETS: Record<string, [string, string]> = {
  live_photo: ['Live', 'Live Photo: the video stays with it'],
  raw_jpeg: ['RAW+JPEG', 'The RAW file stays with it'],
  with_sidecars: ['Sidecars', 'Its sidecar files stay with it'],
};

const WARNINGS: Record<string, [string, string]> = {
  truncated: ['Cut off', 'This file ends early: part of the picture may be missing'],
  motion_photo: ['Motion Photo', 'Has a short video inside'],
  mpf: ['HDR / extra frames', 'Has an HDR gain map or extra frames inside'],
  trailing: ['Extra data', 'Has extra data after the picture'],
};

function Chip(props: { text: string; title?: string; diff?: boolean; warn?: boolean; class?: string }) {
  const classes = ['mchip', props.diff ? 'diff' : '', props.warn ? 'warn' : '', props.class ?? ''].filter(Boolean).join(' ');
  return <span class={classes} title={props.title}>{props.text}</span>;
}

export function MemberChips({ member, keeper }: { member: ReviewMember; keeper: ReviewMember | null }) {
  const diff = memberDiff(member, keeper);
  const asset = ASSETS[member.asset_kind ?? ''];
  const res = resolutionText(member);
  return (
    <div class="mchips">
      {asset && <Chip text={asset[0]} title={asset[1]} class="asset" />}
      {member.flags.map((f) =>
        WARNINGS[f] ? <Chip text={WARNINGS[f][0]} title={WARNINGS[f][1]} warn /> : f === 'edited' ? <Chip text="Edited" /> : null,
      )}
      <Chip text={dateText(member.date)} title={member.date_source ? `Date from ${member.date_source}` : undefined} diff={diff.date} />
      {res && <Chip text={res} diff={diff.resolution} />}
      <Chip text={formatBytes(member.size)} diff={diff.size} />
      <Chip text={member.has_gps ? 'GPS' : 'No GPS'} diff={diff.gps} />
      {member.camera && <Chip text={member.camera} diff={diff.camera} />}
      <Chip text={memberSource(member)} title={member.path} class="source" />
    </div>
  );
}
