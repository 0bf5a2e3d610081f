// Small line icons drawn for the page (24 x 24, current colour).
import type { JSX } from 'preact';

type IconProps = { size?: number } & JSX.SVGAttributes<SVGSVGElement>;

function Icon({ size = 20, children, ...rest }: IconProps & { children: JSX.Element | JSX.Element[] }) {
  return (
    <svg viewBox="0 0 24 24" width={size} height={size} fill="none" stroke="currentColor" stroke-width="1.8"
      stroke-linecap="round" stroke-linejoin="round" aria-hidden="true" {...rest}>
      {children}
    </svg>
  );
}

export const FolderIcon = (p: IconProps) => (
  <Icon {...p}><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" /></Icon>
);
export const DiskIcon = (p: IconProps) => (
  <Icon {...p}><rect x="3" y="6" width="18" height="12" rx="2" /><circle cx="17" cy="12" r="1" /><path d="M6 12h6" /></Icon>
);
export const ZipIcon = (p: IconProps) => (
  <Icon {...p}><path d="M6 3h9l4 4v14H6z" /><path d="M11 3v2m0 2v2m0 2v2" /><rect x="10" y="13" width="3" height="4" rx="1" /></Icon>
);
export const PictureIcon = (p: IconProps) => (
  <Icon stroke-width="1.6" {...p}>
    <rect x="3" y="5" width="18" height="14" rx="2" /><circle cx="9" cy="10" r="1.6" /><path d="m4 18 5-5 4 4 3-3 4 4" />
  </Icon>
);
export const CloudIcon = (p: IconProps) => (
  <Icon {...p}><path d="M7 18a4 4 0 0 1-.5-8A6 6 0 0 1 18 9a4.5 4.5 0 0 1-.5 9z" /></Icon>
);
export const LockIcon = (p: IconProps) => (
  <Icon {...p}><rect x="5" y="11" width="14" height="9" rx="2" /><path d="M8 11V8a4 4 0 0 1 8 0v3" /></Icon>
);
export const WarningIcon = (p: IconProps) => (
  <Icon {...p}><path d="M12 4 2.5 20h19z" /><path d="M12 10v4m0 3v.01" /></Icon>
);
export const CheckIcon = (p: IconProps) => (
  <Icon {...p}><path d="m5 12 5 5 9-10" /></Icon>
);
export const PawIcon = (p: IconProps) => (
  <Icon {...p} fill="currentColor" stroke="none">
    <ellipse cx="12" cy="16" rx="4.5" ry="3.6" />
    <ellipse cx="6.2" cy="10.5" rx="1.8" ry="2.3" />
    <ellipse cx="9.8" cy="7" rx="1.8" ry="2.4" />
    <ellipse cx="14.2" cy="7" rx="1.8" ry="2.4" />
    <ellipse cx="17.8" cy="10.5" rx="1.8" ry="2.3" />
  </Icon>
);
export const SpeakerIcon = ({ muted, ...p }: IconProps & { muted: boolean }) => (
  <Icon {...p}>
    <path d="M4 9h4l5-4v14l-5-4H4z" />
    {muted ? <path d="m17 9 5 6m0-6-5 6" /> : <path d="M16.5 8.5a5 5 0 0 1 0 7M19 6a8.5 8.5 0 0 1 0 12" />}
  </Icon>
);
export const PlusIcon = (p: IconProps) => (
  <Icon {...p}><path d="M12 5v14M5 12h14" /></Icon>
);
